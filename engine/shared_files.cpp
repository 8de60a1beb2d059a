// The shared-file stage: gives back this product's use of each shared file under the system's
// SharedDLLs counts, and removes a file that no program uses any more unless the user keeps it.
#include <string.h>

#include "core/handles.h"
#include "core/run_log.h"
#include "engine/stages.h"
#include "engine/system_services.h"
#include "info/format.h"
#include "ui/dialogs.h"

namespace {

const char kSharedDllsKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";

// What to do with a file whose count is 0 or 1: ask, remove without asking (Yes to all, or a
// silent run) or keep without asking (No to all). Once left, asking never comes back.
enum class Answering { kAsk, kRemoveAll, kKeepAll };

// The count named by path. A missing value counts as 0. Only a REG_DWORD or REG_BINARY of
// exactly 4 bytes is a count; any other value belongs to something else (false), and is neither
// rewritten nor taken as a reason to delete the file.
bool ReadUseCount(HKEY key, const char* path, DWORD* count) {
    DWORD type = REG_NONE;
    BYTE data[4] = {0, 0, 0, 0};
    DWORD size = sizeof data;
    LONG result = RegQueryValueExA(key, path, nullptr, &type, data, &size);
    if (result == ERROR_FILE_NOT_FOUND) {
        *count = 0;
        return true;
    }
    if (result != ERROR_SUCCESS || size != sizeof data || (type != REG_DWORD && type != REG_BINARY)) return false;
    memcpy(count, data, sizeof data);
    return true;
}

void WriteUseCount(HKEY key, const char* path, DWORD count) {
    RegSetValueExA(key, path, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&count), sizeof count);
}

void RemoveSharedFile(HKEY key, const char* path, const ByteString& line) {
    RegDeleteValueA(key, path);
    ClearReadOnly(path);
    UnregisterDll(path);
    if (DeleteFileA(path))
        run_log::Event("Shared files", run_log::kRemoved, "no program uses it any more, removed", line);
    else if (run_log::IsOn())
        run_log::Error("Shared files", "no program uses it any more, not removed", GetLastError(), line);
}

void LogLoweredCount(DWORD count, const ByteString& line) {
    if (!run_log::IsOn()) return;
    run_log::Text("Shared files: use count ");
    run_log::Number(count);
    run_log::Text(" lowered to ");
    run_log::Number(count - 1);
    run_log::Text(": ");
    run_log::Bytes(line);
    run_log::EndLine();
}

// Whether the file at path, which no program counts any more, is to be removed.
bool ShouldRemove(Answering& answering, HINSTANCE instance, HWND progressWindow, const char* path) {
    if (answering == Answering::kKeepAll) return false;
    if (answering == Answering::kRemoveAll) return true;
    switch (AskAboutUnusedSharedFile(instance, progressWindow, path)) {
    case IDC_NO:
        return false;
    case IDC_NO_TO_ALL:
        answering = Answering::kKeepAll;
        return false;
    case IDC_YES_TO_ALL:
        answering = Answering::kRemoveAll;
        return true;
    default:  // IDC_YES, or a dialog that could not be shown
        return true;
    }
}

}  // namespace

void ReleaseSharedFiles(const ByteString& sharedList, HINSTANCE instance, HWND progressWindow, bool silentMode) {
    if (sharedList.Length() == 0) return;
    RegistryKey counts;
    if (counts.Open(HKEY_LOCAL_MACHINE, kSharedDllsKey, KEY_READ | KEY_WRITE) != ERROR_SUCCESS) return;
    HKEY key = counts.Get();
    Answering answering = silentMode ? Answering::kRemoveAll : Answering::kAsk;
    ByteString line;
    int32_t cursor = 0;
    while (sharedList.IsValidIndex(cursor)) {
        sharedList.ReadLine(&cursor, line, false);
        // A blank line would name the key's unnamed value and an empty path.
        if (line.Length() < corvel_format::kShortestLine) continue;
        // A path that cannot be had as text is passed over: its count stays as it was.
        const char* path = line.CStr();
        if (!path) continue;
        DWORD count;
        if (!ReadUseCount(key, path, &count)) continue;
        if (count >= 2) {
            WriteUseCount(key, path, count - 1);
            LogLoweredCount(count, line);
        } else if (ShouldRemove(answering, instance, progressWindow, path)) {
            RemoveSharedFile(key, path, line);
        } else {
            WriteUseCount(key, path, 0);
            run_log::Event("Shared files", run_log::kNote, "kept by the user's answer, use count 0", line);
        }
    }
}
