// The file and directory stages: each listed path is tried once, in list order; what cannot be
// removed for a reason other than its absence goes into the stage's failure list.
#include "core/process_state.h"
#include "engine/stages.h"
#include "info/format.h"

namespace {

void RemoveListed(const ByteString& list, BOOL(WINAPI* remove)(LPCSTR), ByteString& failures) {
    ByteString line;
    int32_t cursor = 0;
    while (list.IsValidIndex(cursor)) {
        list.ReadLine(&cursor, line, false);
        if (line.Length() < corvel_format::kShortestLine) continue;
        // A path that cannot be had as text is not tried, and stays listed as not removed.
        if (const char* path = line.CStr()) {
            ClearReadOnly(path);
            if (remove(path)) continue;
            DWORD error = GetLastError();
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) continue;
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

void RemoveFiles(const ByteString& fileList) { RemoveListed(fileList, DeleteFileA, FailedFiles); }

void RemoveDirectories(const ByteString& directoryList) {
    // A directory that is the process's current one cannot be removed.
    SetCurrentDirectoryA("c:\\");
    RemoveListed(directoryList, RemoveDirectoryA, FailedDirectories);
}
