/* A DLL planted beside the uninstaller under the name of one the uninstaller loads. When any
 * process loads it, it leaves "<its own path>.loaded" holding that process's executable path.
 * Built without the C run-time so that it imports kernel32 alone, even when named msvcrt.dll. */
#include <windows.h>

BOOL WINAPI DecoyEntry(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    char marker[MAX_PATH + 8];
    DWORD length = GetModuleFileNameA(instance, marker, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return TRUE;
    lstrcpyA(marker + length, ".loaded");
    char loader[MAX_PATH];
    DWORD loaderLength = GetModuleFileNameA(NULL, loader, MAX_PATH);
    HANDLE file = CreateFileA(marker, FILE_APPEND_DATA, FILE_SHARE_READ, NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return TRUE;
    DWORD written;
    WriteFile(file, loader, loaderLength, &written, NULL);
    WriteFile(file, "\r\n", 2, &written, NULL);
    CloseHandle(file);
    return TRUE;
}
