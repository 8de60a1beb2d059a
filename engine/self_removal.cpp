// Deletion of the uninstaller's own file at the next start of Windows: through the system's
// pending-deletion list where it has one, else through wininit.ini (the Windows 95 family).
#include <string.h>

#include "engine/rename_section.h"
#include "engine/stages.h"

namespace {

const char kWininitName[] = "wininit.ini";

// False when the Windows directory cannot be had or the full name would not fit with its NUL.
bool GetWininitPath(char (&path)[MAX_PATH]) {
    UINT length = GetWindowsDirectoryA(path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return false;
    bool needsBackslash = path[length - 1] != '\\';
    if (length + (needsBackslash ? 1 : 0) + sizeof kWininitName > MAX_PATH) return false;
    if (needsBackslash) path[length++] = '\\';
    memcpy(path + length, kWininitName, sizeof kWininitName);
    return true;
}

}  // namespace

void ScheduleSelfRemoval(ByteString& ownPath) {
    const char* path = ownPath.CStr();
    if (MoveFileExA(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) return;

    char wininitPath[MAX_PATH] = {};
    if (!GetWininitPath(wininitPath)) return;
    char shortPath[MAX_PATH] = {};
    DWORD shortLength = GetShortPathNameA(path, shortPath, MAX_PATH);
    if (shortLength == 0 || shortLength >= MAX_PATH) shortPath[0] = 0;

    ByteString content;
    int loaded = content.LoadFile(wininitPath, 0, 0);
    // Writing back part of a file would drop the lines of other programs: leave it as it was.
    if (loaded == -1) return;
    if (loaded != 1) content.Assign("");
    AddRenameEntry(content, shortPath);
    content.SaveFile(wininitPath);
}
