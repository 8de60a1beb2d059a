#include "tools/driver/screenshot.h"

#include <stdio.h>

#include "tools/driver/process.h"
#include "tools/driver/wine_path.h"

namespace corvel_test {

namespace {

// Wine starts a Unix program given by its Z:\ path, but hands back no process handle to wait
// on. So a shell runs ImageMagick's import on the bed's display (DISPLAY is inherited) and
// renames the picture into place when it is complete; the test waits for that name.
std::string Capture(const std::string& name, const std::string& importOptions) {
    std::string safeName = name;
    for (char& c : safeName)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') c = '_';
    std::string unixDirectory = CORVEL_SCREENSHOT_UNIX_DIR;
    std::string finalPath = unixDirectory + "/" + safeName + ".png";
    std::string partPath = unixDirectory + "/" + safeName + ".part.png";
    std::string path = WinePathOfUnix(finalPath);
    DeleteFileA(path.c_str());
    std::string command = "sh -c \"mkdir -p '" + unixDirectory + "' && import -window root " + importOptions + "'" +
                          partPath + "' && mv '" + partPath + "' '" + finalPath + "'\"";
    ChildProcess shell;
    if (!shell.StartRaw(WinePathOfUnix("/bin/sh"), command)) return "";
    for (int i = 0; i < 1000; ++i) {
        if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return path;
        Sleep(20);
    }
    return "";
}

}  // namespace

std::string SaveScreenshot(const std::string& name) { return Capture(name, ""); }

bool SaveWindowScreenshot(HWND window, const std::string& name) {
    SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    // The window's own thread paints and hands the picture to the X server in its own time.
    Sleep(500);
    RECT rect;
    if (!GetWindowRect(window, &rect)) return false;
    char crop[80];
    snprintf(crop, sizeof crop, "-crop %ldx%ld+%ld+%ld +repage ", rect.right - rect.left, rect.bottom - rect.top,
             rect.left, rect.top);
    return !Capture(name, crop).empty();
}

}  // namespace corvel_test
