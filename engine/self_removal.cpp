// Deletion of the uninstaller's own file at the next start of Windows: through the system's
// pending-deletion list where it has one, else through wininit.ini (the Windows 95 family).
#include "core/run_log.h"
#include "engine/rename_section.h"
#include "engine/restart_queue.h"
#include "engine/stages.h"

namespace {

bool IsAbsent(const char* path) {
    if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) return false;
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace

bool AddWininitEntries(const ByteString& shortPaths) {
    char windowsDirectory[kWininitPathSize] = {};
    UINT length = GetWindowsDirectoryA(windowsDirectory, kWininitPathSize);
    char wininitPath[kWininitPathSize] = {};
    if (!ComposeWininitPath(windowsDirectory, length, wininitPath)) return false;

    // Each entry goes first into the section: the last one first, so that they end in order.
    ByteString content;
    FileLoadResult loaded = content.LoadFile(wininitPath, 0, 0);
    // An open refused for another reason than the file's absence (another program holding it,
    // no right to read it) says nothing about its lines: they must not be lost.
    bool exists = loaded != kFileCannotOpen || !IsAbsent(wininitPath);
    uint32_t end = shortPaths.Length();
    bool first = true;
    while (end > 0) {
        uint32_t start = end - 2;
        while (start > 0 && shortPaths.CharAt(start - 1) != '\n') --start;
        ByteString shortPath(shortPaths.Substring(start, end - 2 - start));
        const char* text = shortPath.CStr();
        if (!text) return false;
        if (first) {
            if (PrepareWininitContent(loaded, exists, content, text) != WininitDecision::kWriteBack) return false;
            first = false;
        } else {
            AddRenameEntry(content, text);
        }
        end = start;
    }
    return content.SaveFile(wininitPath) == kFileSaved;
}

void ScheduleSelfRemoval(ByteString& ownPath) {
    const char* path = ownPath.CStr();
    if (!path) return;
    if (MoveFileExA(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
        run_log::Event("Self-removal", run_log::kNote, "queued for the restart in the system's list", ownPath);
        return;
    }

    char shortPath[kWininitPathSize] = {};
    DWORD shortLength = GetShortPathNameA(path, shortPath, kWininitPathSize);
    if (shortLength == 0 || shortLength >= kWininitPathSize) shortPath[0] = 0;
    ByteString entry(shortPath);
    entry.Append("\r\n");
    bool entered = AddWininitEntries(entry);
    if (!run_log::IsOn()) return;
    run_log::Event("Self-removal", run_log::kNote,
                   entered ? "queued for the restart in wininit.ini" : "not scheduled: wininit.ini could not be edited",
                   ownPath);
}
