#include "tests/support/screenshot.h"

#include <windows.h>

#include "tests/support/process.h"
#include "tests/support/sandbox.h"

namespace corvel_test {

// Wine starts a Unix program given by its Z:\ path, but hands back no process handle to wait
// on. So a shell runs ImageMagick's import on the bed's display (DISPLAY is inherited) and
// renames the picture into place when it is complete; the test waits for that name.
std::string SaveScreenshot(const std::string& name) {
    std::string safeName = name;
    for (char& c : safeName)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') c = '_';
    std::string unixDirectory = CORVEL_SCREENSHOT_UNIX_DIR;
    MakeDirectories(WinePathOfUnix(unixDirectory));
    std::string finalPath = unixDirectory + "/" + safeName + ".png";
    std::string partPath = unixDirectory + "/" + safeName + ".part.png";
    std::string path = WinePathOfUnix(finalPath);
    DeleteFileA(path.c_str());
    std::string command = "sh -c \"import -window root '" + partPath + "' && mv '" + partPath + "' '" + finalPath + "'\"";
    ChildProcess shell;
    if (!shell.StartRaw(WinePathOfUnix("/bin/sh"), command)) return "";
    for (int i = 0; i < 1000; ++i) {
        if (FileExists(path)) return path;
        Sleep(20);
    }
    return "";
}

}  // namespace corvel_test
