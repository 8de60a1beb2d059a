#include "engine/restart_queue.h"

#include "core/process_state.h"
#include "core/run_log.h"
#include "engine/rename_section.h"

namespace {

void AppendLine(ByteString& list, const ByteString& line) {
    list.Append(line);
    list.Append("\r\n");
}

bool ListHolds(const ByteString& list, const ByteString& entry, uint32_t skip) {
    ByteString line;
    int32_t cursor = 0;
    while (list.IsValidIndex(cursor)) {
        list.ReadLine(&cursor, line, false);
        if (line.Length() > skip && line.Substring(skip, line.Length() - skip).Equals(entry, false)) return true;
    }
    return false;
}

uint32_t DepthOf(const ByteString& path) {
    uint32_t depth = 0;
    for (uint32_t i = 0; i < path.Length(); ++i) depth += path.CharAt(i) == '\\';
    return depth;
}

}  // namespace

RestartQueue::RestartQueue(bool windowsNt, const ByteString& ownPath, bool ownPathGoes)
    : windowsNt_(windowsNt), ownPath_(ownPath), ownPathGoes_(ownPathGoes) {}

bool RestartQueue::QueueFile(const ByteString& path) {
    ByteString line(path);
    const char* name = line.CStr();
    if (!name) return false;
    if (windowsNt_) {
        if (!MoveFileExA(name, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
            if (run_log::IsOn())
                run_log::Error("Files", "not queued for the restart, which needs an administrator", GetLastError(), path);
            return false;
        }
        AppendLine(queued_, path);
        run_log::Event("Files", run_log::kQueued, "queued for the restart", path);
    }
    AppendLine(queuedFiles_, path);
    return true;
}

void RestartQueue::FinishFiles() {
    if (windowsNt_ || queuedFiles_.Length() == 0) return;
    ByteString shortPaths;
    ByteString line;
    int32_t cursor = 0;
    while (queuedFiles_.IsValidIndex(cursor)) {
        queuedFiles_.ReadLine(&cursor, line, false);
        char shortPath[kWininitPathSize] = {};
        DWORD length = line.CStr() ? GetShortPathNameA(line.CStr(), shortPath, kWininitPathSize) : 0;
        if (length == 0 || length >= kWininitPathSize) shortPath[0] = 0;
        shortPaths.Append(shortPath);
        shortPaths.Append("\r\n");
    }
    bool entered = AddWininitEntries(shortPaths);
    cursor = 0;
    while (queuedFiles_.IsValidIndex(cursor)) {
        queuedFiles_.ReadLine(&cursor, line, false);
        run_log::Event("Files", run_log::kQueued,
                       entered ? "queued for the restart in wininit.ini" : "not queued: wininit.ini could not be edited",
                       line);
    }
    ByteString& into = entered ? queued_ : FailedFiles;
    into.Append(queuedFiles_);
    if (&into == &FailedFiles) queuedFiles_.Assign("");
}

void RestartQueue::NoteDirectory(const ByteString& path) {
    AppendLine(windowsNt_ ? notedDirectories_ : FailedDirectories, path);
}

bool RestartQueue::WillGo(const ByteString& entry, bool* ofProduct) const {
    if (ListHolds(queuedFiles_, entry, 0)) {
        *ofProduct = true;
        return true;
    }
    if (ownPathGoes_ && entry.Equals(ownPath_, false)) return true;
    ByteString line;
    int32_t cursor = 0;
    while (goingDirectories_.IsValidIndex(cursor)) {
        goingDirectories_.ReadLine(&cursor, line, false);
        if (line.Substring(1, line.Length() - 1).Equals(entry, false)) {
            if (line.CharAt(0) == '+') *ofProduct = true;
            return true;
        }
    }
    return false;
}

bool RestartQueue::AllContentWillGo(const ByteString& directory, bool* ofProduct) const {
    ByteString pattern(directory);
    pattern.Append("\\*");
    const char* text = pattern.CStr();
    if (!text) return false;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(text, &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    bool allGo = true;
    do {
        const char* name = found.cFileName;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        ByteString entry(directory);
        entry.Append("\\");
        entry.Append(name);
        allGo = WillGo(entry, ofProduct);
    } while (allGo && FindNextFileA(search, &found));
    FindClose(search);
    return allGo;
}

void RestartQueue::FinishDirectories() {
    // A directory can go once what it holds can: repeat until no further one is found, so that
    // the order in which parent and child are listed does not matter.
    ByteString line;
    bool progress = true;
    while (progress) {
        progress = false;
        int32_t cursor = 0;
        while (notedDirectories_.IsValidIndex(cursor)) {
            notedDirectories_.ReadLine(&cursor, line, false);
            if (ListHolds(goingDirectories_, line, 1)) continue;
            bool ofProduct = false;
            if (!AllContentWillGo(line, &ofProduct)) continue;
            goingDirectories_.AppendChar(ofProduct ? '+' : '-');
            AppendLine(goingDirectories_, line);
            progress = true;
        }
    }
    int32_t cursor = 0;
    while (notedDirectories_.IsValidIndex(cursor)) {
        notedDirectories_.ReadLine(&cursor, line, false);
        if (!ListHolds(goingDirectories_, line, 1)) AppendLine(FailedDirectories, line);
    }
}

void RestartQueue::QueueDirectories() {
    uint32_t deepest = 0;
    ByteString line;
    int32_t cursor = 0;
    while (goingDirectories_.IsValidIndex(cursor)) {
        goingDirectories_.ReadLine(&cursor, line, false);
        if (DepthOf(line) > deepest) deepest = DepthOf(line);
    }
    for (uint32_t depth = deepest + 1; depth-- > 0;) {
        cursor = 0;
        while (goingDirectories_.IsValidIndex(cursor)) {
            goingDirectories_.ReadLine(&cursor, line, false);
            if (DepthOf(line) != depth) continue;
            ByteString path(line.Substring(1, line.Length() - 1));
            const char* name = path.CStr();
            if (name && MoveFileExA(name, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
                if (line.CharAt(0) == '+') AppendLine(queued_, path);
                run_log::Event("Directories", run_log::kQueued, "queued for the restart", path);
            } else {
                if (run_log::IsOn())
                    run_log::Error("Directories", "not queued for the restart, which needs an administrator", GetLastError(),
                                   path);
                AppendLine(FailedDirectories, path);
            }
        }
    }
}
