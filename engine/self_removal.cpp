// Deletion of the uninstaller's own file at the next start of Windows: through the system's
// pending-deletion list where it has one, else through wininit.ini (the Windows 95 family).
#include "engine/rename_section.h"
#include "engine/stages.h"

void ScheduleSelfRemoval(ByteString& ownPath) {
    const char* path = ownPath.CStr();
    if (MoveFileExA(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) return;

    char windowsDirectory[kWininitPathSize] = {};
    UINT length = GetWindowsDirectoryA(windowsDirectory, kWininitPathSize);
    char wininitPath[kWininitPathSize] = {};
    if (!ComposeWininitPath(windowsDirectory, length, wininitPath)) return;
    char shortPath[kWininitPathSize] = {};
    DWORD shortLength = GetShortPathNameA(path, shortPath, kWininitPathSize);
    if (shortLength == 0 || shortLength >= kWininitPathSize) shortPath[0] = 0;

    ByteString content;
    int loaded = content.LoadFile(wininitPath, 0, 0);
    if (PrepareWininitContent(loaded, content, shortPath)) content.SaveFile(wininitPath);
}
