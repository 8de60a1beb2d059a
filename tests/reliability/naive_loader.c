/* The control for the planted-DLL tests: a program that loads each DLL named on its command line
 * by its bare name, as a careless program would, and reports which file the system gave it.
 * Installed beside the planted DLLs, it shows for which names the platform's search reaches a
 * planted copy at all. Built without the C run-time and importing kernel32 alone, so that no
 * other DLL is loaded before it asks.
 *
 *   naive_loader.exe REPORT NAME...    (no quoting: words are split at blanks)
 *
 * REPORT receives one "NAME TAB loaded-path" line per name (the path empty when none loaded). */
#include <windows.h>

static char* NextWord(char** cursor) {
    char* p = *cursor;
    while (*p == ' ') ++p;
    if (!*p) return NULL;
    char* word = p;
    while (*p && *p != ' ') ++p;
    if (*p) *p++ = '\0';
    *cursor = p;
    return word;
}

static void Put(HANDLE file, const char* text) {
    DWORD written;
    WriteFile(file, text, lstrlenA(text), &written, NULL);
}

void NaiveLoaderEntry(void) {
    static char line[4096];
    lstrcpynA(line, GetCommandLineA(), sizeof line);
    /* The program's own path, quoted or not, comes first. */
    char* cursor = line;
    if (*cursor == '"') {
        ++cursor;
        while (*cursor && *cursor != '"') ++cursor;
        if (*cursor) ++cursor;
    } else {
        while (*cursor && *cursor != ' ') ++cursor;
    }
    char* reportPath = NextWord(&cursor);
    if (!reportPath) ExitProcess(2);
    HANDLE report = CreateFileA(reportPath, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (report == INVALID_HANDLE_VALUE) ExitProcess(3);
    for (char* name = NextWord(&cursor); name; name = NextWord(&cursor)) {
        char path[MAX_PATH] = "";
        HMODULE module = LoadLibraryA(name);
        if (module) GetModuleFileNameA(module, path, MAX_PATH);
        Put(report, name);
        Put(report, "\t");
        Put(report, path);
        Put(report, "\r\n");
    }
    CloseHandle(report);
    ExitProcess(0);
}
