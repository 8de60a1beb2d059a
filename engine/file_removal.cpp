// The file and directory stages: each listed path is tried once, in list order; what cannot be
// removed for a reason other than its absence goes into the stage's failure list.
#include "core/process_state.h"
#include "core/run_log.h"
#include "engine/restart_queue.h"
#include "engine/stages.h"
#include "info/format.h"

namespace {

// What a stage does with a path that stays: without a restart queue it is a failure; with one, a
// file still there is queued and a directory is noted for the queue to weigh.
enum class Stays { kFails, kQueueFile, kNoteDirectory };

void RemoveListed(const char* stage, const ByteString& list, BOOL(WINAPI* remove)(LPCSTR), ByteString& failures,
                  RestartQueue* queue, Stays stays) {
    bool logging = run_log::IsOn();
    ByteString line;
    int32_t cursor = 0;
    while (list.IsValidIndex(cursor)) {
        list.ReadLine(&cursor, line, false);
        if (line.Length() < corvel_format::kShortestLine) continue;
        // A path that cannot be had as text is not tried, and stays listed as not removed.
        if (const char* path = line.CStr()) {
            ClearReadOnly(path);
            if (remove(path)) {
                if (logging) run_log::Event(stage, run_log::kRemoved, "removed", line);
                continue;
            }
            DWORD error = GetLastError();
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
                if (logging) run_log::Event(stage, run_log::kNote, "already gone", line);
                continue;
            }
            if (logging) run_log::Error(stage, "not removed", error, line);
            if (stays == Stays::kNoteDirectory) {
                queue->NoteDirectory(line);
                continue;
            }
            if (stays == Stays::kQueueFile && GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES &&
                queue->QueueFile(line))
                continue;
        }
        failures.Append(line);
        failures.Append("\r\n");
    }
}

}  // namespace

void ClearReadOnly(const char* path) {
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    SetFileAttributesA(path, attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
}

void RemoveFiles(const ByteString& fileList, RestartQueue* queue) {
    RemoveListed("Files", fileList, DeleteFileA, FailedFiles, queue, queue ? Stays::kQueueFile : Stays::kFails);
    if (queue) queue->FinishFiles();
}

void RemoveDirectories(const ByteString& directoryList, RestartQueue* queue) {
    // A directory that is the process's current one cannot be removed.
    SetCurrentDirectoryA("c:\\");
    RemoveListed("Directories", directoryList, RemoveDirectoryA, FailedDirectories, queue,
                 queue ? Stays::kNoteDirectory : Stays::kFails);
    if (queue) queue->FinishDirectories();
}
