// corvel-bench-limit <ops file>: the least work that removes a product: the platform calls that
// the uninstaller makes for each file, directory and registry key, read from a precomputed list
// and made in a loop without any list, check or text handling of its own.
//
// The ops file is a sequence of records, each one op byte followed by a NUL-terminated name:
//   F path   file: attributes read and written back without read-only, then DeleteFileA
//   C        SetCurrentDirectoryA("c:\") before the directories
//   D path   directory: the same attribute step, then RemoveDirectoryA
//   o name   check pass: open under the innermost open key (read and write access), keep it open
//   c        check pass: close the innermost key
//   O name   removal pass: open under the innermost open key, keep it open
//   V name   removal pass: delete the value of the innermost key
//   X name   removal pass: look for a first subkey, close the innermost key, delete it by name
//   K        removal pass: close the innermost key, which stays
// Key names are relative to HKEY_CURRENT_USER at the bottom of the stack.
#include <windows.h>

namespace {

constexpr REGSAM kReadWriteAccess = KEY_READ | KEY_WRITE;
constexpr int kMaxDepth = 64;

void ClearReadOnly(const char* path) {
    DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES) SetFileAttributesA(path, attributes & ~FILE_ATTRIBUTE_READONLY);
}

// The path after the program's own name on the command line.
const char* ArgumentOf(const char* commandLine) {
    const char* p = commandLine;
    if (*p == '"') {
        ++p;
        while (*p && *p != '"') ++p;
        if (*p) ++p;
    } else {
        while (*p && *p != ' ') ++p;
    }
    while (*p == ' ') ++p;
    return p;
}

char* ReadWholeFile(const char* path, DWORD* length) {
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    DWORD size = GetFileSize(file, nullptr);
    char* bytes = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, size + 1));
    DWORD read = 0;
    if (bytes && !ReadFile(file, bytes, size, &read, nullptr)) read = 0;
    CloseHandle(file);
    if (bytes) bytes[read] = 0;
    *length = read;
    return bytes;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    DWORD length = 0;
    char* ops = ReadWholeFile(ArgumentOf(GetCommandLineA()), &length);
    if (!ops) return 2;

    HKEY keys[kMaxDepth + 1] = {HKEY_CURRENT_USER};
    int depth = 0;
    char firstSubkey[260];
    for (const char* record = ops; record < ops + length;) {
        const char op = record[0];
        const char* name = record + 1;
        HKEY opened;
        switch (op) {
            case 'F':
                ClearReadOnly(name);
                if (!DeleteFileA(name)) GetLastError();
                break;
            case 'C':
                SetCurrentDirectoryA("c:\\");
                break;
            case 'D':
                ClearReadOnly(name);
                if (!RemoveDirectoryA(name)) GetLastError();
                break;
            case 'o':
            case 'O':
                if (RegOpenKeyExA(keys[depth], name, 0, kReadWriteAccess, &opened) != ERROR_SUCCESS) return 3;
                if (depth == kMaxDepth) return 4;
                keys[++depth] = opened;
                break;
            case 'c':
            case 'K':
                RegCloseKey(keys[depth--]);
                break;
            case 'V':
                RegDeleteValueA(keys[depth], name);
                break;
            case 'X': {
                DWORD nameLength = sizeof firstSubkey;
                FILETIME written;
                LONG found = RegEnumKeyExA(keys[depth], 0, firstSubkey, &nameLength, nullptr, nullptr, nullptr, &written);
                RegCloseKey(keys[depth--]);
                if (found != ERROR_SUCCESS) RegDeleteKeyA(keys[depth], name);
                break;
            }
            default:
                return 5;
        }
        record = name + lstrlenA(name) + 1;
    }
    HeapFree(GetProcessHeap(), 0, ops);
    return 1;  // what a completed uninstallation gives
}
