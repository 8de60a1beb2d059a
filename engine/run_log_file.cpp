// Where the log (/LOG) is opened and how it ends. It is the run's first file written: it must
// never replace a file of the product, whose path the lists give.
#include "core/process_state.h"
#include "core/run_log.h"
#include "engine/uninstall_run.h"
#include "info/sections.h"

namespace {

bool ListNames(const ByteString& list, const ByteString& path, bool backupRecords) {
    ByteString line;
    int32_t cursor = 0;
    while (list.IsValidIndex(cursor)) {
        list.ReadLine(&cursor, line, false);
        if (!backupRecords) {
            if (line.Equals(path, false)) return true;
            continue;
        }
        // A backup record names the copy, then the file it was taken of.
        uint32_t tab = line.FindChar('\t', 0);
        if (line.Substring(0, tab).Equals(path, false)) return true;
        uint32_t next = line.FindChar('\t', tab + 1);
        if (tab != ByteString::kNotFound && line.Substring(tab + 1, next - tab - 1).Equals(path, false)) return true;
    }
    return false;
}

bool IsListedFile(const UninstallRun& run, const ScriptSections& sections, const ByteString& path) {
    return path.Equals(run.ownPath, false) || ListNames(sections.sharedList, path, false) ||
           ListNames(sections.fileList, path, false) || ListNames(sections.backupList, path, true);
}

unsigned LinesIn(const ByteString& list) {
    unsigned n = 0;
    for (uint32_t i = 0; i < list.Length(); ++i) n += list.CharAt(i) == '\n';
    return n;
}

}  // namespace

void OpenRunLog(UninstallRun& run, const ScriptSections* sections) {
    if (!run_log::IsWaiting()) return;
    char full[MAX_PATH] = {};
    char* name = nullptr;
    DWORD length = GetFullPathNameA(run.logPath, MAX_PATH, full, &name);
    if (length == 0 || length >= MAX_PATH) {
        run_log::Refuse();
        return;
    }
    ByteString path(full);
    if (sections && IsListedFile(run, *sections, path)) {
        run_log::Refuse();
        return;
    }
    if (run_log::Open(full)) run_log::Flush();
}

void EndRunLog(UninstallRun& run, int exitCode) {
    if (!run_log::IsOn()) return;
    // A run that stopped before the split: its lists are split now, for the check alone.
    ScriptSections sections;
    bool split = run.infoRead && run_log::IsWaiting();
    if (split) SplitSections(run.uninstallInfo, run.sectionLayout, sections);
    OpenRunLog(run, split ? &sections : nullptr);
    run_log::Text("End: ");
    run_log::Number(run_log::RemovedCount());
    run_log::Text(" removed, ");
    run_log::Number(LinesIn(FailedFiles) + LinesIn(FailedDirectories) + LinesIn(FailedKeys));
    run_log::Text(" failed, ");
    run_log::Number(QueuedEntries ? LinesIn(*QueuedEntries) : 0);
    run_log::Text(" waiting for the restart; exit code ");
    run_log::Number(static_cast<uint32_t>(exitCode));
    run_log::EndLine();
    run_log::Close();
}
