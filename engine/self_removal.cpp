// Deletion of the uninstaller's own file at the next start of Windows: through the system's
// pending-deletion list where it has one, else through wininit.ini (the Windows 95 family).
#include "engine/rename_section.h"
#include "engine/stages.h"

namespace {

bool IsAbsent(const char* path) {
    if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) return false;
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace

void ScheduleSelfRemoval(ByteString& ownPath) {
    const char* path = ownPath.CStr();
    if (!path) return;
    if (MoveFileExA(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) return;

    char windowsDirectory[kWininitPathSize] = {};
    UINT length = GetWindowsDirectoryA(windowsDirectory, kWininitPathSize);
    char wininitPath[kWininitPathSize] = {};
    if (!ComposeWininitPath(windowsDirectory, length, wininitPath)) return;
    char shortPath[kWininitPathSize] = {};
    DWORD shortLength = GetShortPathNameA(path, shortPath, kWininitPathSize);
    if (shortLength == 0 || shortLength >= kWininitPathSize) shortPath[0] = 0;

    ByteString content;
    FileLoadResult loaded = content.LoadFile(wininitPath, 0, 0);
    // An open refused for another reason than the file's absence (another program holding it,
    // no right to read it) says nothing about its lines: they must not be lost.
    bool exists = loaded != kFileCannotOpen || !IsAbsent(wininitPath);
    if (PrepareWininitContent(loaded, exists, content, shortPath) == WininitDecision::kWriteBack)
        content.SaveFile(wininitPath);
}
