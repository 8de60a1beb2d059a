// The backup stage: offers to put back the system files that the installer saved before it
// replaced them, and deletes the saved copies.
#include "core/process_state.h"
#include "engine/stages.h"
#include "core/handles.h"
#include "core/run_log.h"
#include "engine/system_services.h"
#include "info/format.h"
#include "info/sections.h"

namespace {

const char kRestoreQuestion[] =
    "Corvel Installer has taken backup copies of DLL, VxD, drv and other system files during installation. "
    "Do you want to restore these backups? (This is recommended if the program has caused malicious functionality.)";

// A restore is due when the target cannot be opened, or is still the file the installer left:
// the same last-write time and the same version. A target without version information counts
// as version 0.0.0.0, which is what the installer records for such a file.
bool IsRestoreDue(const BackupRecord& record, const char* target) {
    FILETIME current = {0, 0};
    {
        FileHandle file(CreateFileA(target, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.IsOpen()) return true;
        GetFileTime(file.Get(), nullptr, nullptr, &current);
    }
    FILETIME recorded;
    recorded.dwHighDateTime = record.writeTimeHigh;
    recorded.dwLowDateTime = record.writeTimeLow;
    if (CompareFileTime(&current, &recorded) != 0) return false;
    uint32_t currentMS = 0, currentLS = 0;
    ReadFileVersion(target, &currentMS, &currentLS);
    return CompareVersions(currentMS, currentLS, record.fileVersionMS, record.fileVersionLS) == 0;
}

// A record whose paths cannot be had as text is passed over: its backup stays.
void RestoreOrDiscard(const ByteString& line) {
    BackupRecord record;
    ParseBackupRecord(line, record);
    const char* backup = record.backupPath.CStr();
    const char* target = record.targetPath.CStr();
    if (!backup || !target) return;
    // A failed copy keeps the backup: it is then the only copy of the earlier file.
    bool due = IsRestoreDue(record, target);
    if (due && !CopyFileA(backup, target, FALSE)) {
        if (run_log::IsOn()) run_log::Error("Backups", "not restored, its backup kept", GetLastError(), record.targetPath);
        return;
    }
    run_log::Event("Backups", run_log::kNote, due ? "restored" : "changed since the installation, not restored",
                   record.targetPath);
    DeleteFileA(backup);
    run_log::Event("Backups", run_log::kNote, "backup discarded", record.backupPath);
}

void Discard(const ByteString& line) {
    ByteString backup(line.Substring(0, line.FindChar('\t', 0)));
    if (const char* path = backup.CStr()) DeleteFileA(path);
    run_log::Event("Backups", run_log::kNote, "backup discarded, not restored", backup);
}

}  // namespace

void RestoreBackups(const ByteString& backupList, HWND progressWindow, bool silentMode, bool restoreWhenSilent) {
    // A list shorter than one record's shortest line holds nothing to ask about.
    if (backupList.Length() < corvel_format::kShortestLine) return;
    bool restore = silentMode ? restoreWhenSilent
                              : MessageBoxA(progressWindow, kRestoreQuestion, AppCaption, MB_YESNO) == IDYES;
    ByteString line;
    int32_t cursor = 0;
    while (backupList.IsValidIndex(cursor)) {
        backupList.ReadLine(&cursor, line, false);
        if (line.Length() < corvel_format::kShortestLine) continue;
        if (restore)
            RestoreOrDiscard(line);
        else
            Discard(line);
    }
}
