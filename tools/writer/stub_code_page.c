/* Which code page a stub reads its payload in. */
#include <stdio.h>
#include <string.h>

#include "tools/writer/corvel_writer.h"

#ifdef _WIN32
#include <windows.h>
#endif

/* Read far enough to tell a PE32+ x64 program. */
static int is_64bit_stub(const char *path) {
    unsigned char head[4096];
    size_t got, pe;
    FILE *file = fopen(path, "rb");
    if (!file) return 0;
    got = fread(head, 1, sizeof head, file);
    fclose(file);
    if (got < 0x40 || head[0] != 'M' || head[1] != 'Z') return 0;
    pe = head[0x3C] | (size_t)head[0x3D] << 8 | (size_t)head[0x3E] << 16 | (size_t)head[0x3F] << 24;
    if (pe > got - 26 || head[pe] != 'P' || head[pe + 1] != 'E' || head[pe + 2] || head[pe + 3]) return 0;
    return (head[pe + 4] | head[pe + 5] << 8) == 0x8664 && (head[pe + 24] | head[pe + 25] << 8) == 0x20B;
}

int corvel_system_runs_stubs_in_utf8(void) {
#ifdef _WIN32
    typedef LONG(WINAPI * get_version_entry)(OSVERSIONINFOW *);
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    get_version_entry get_version = ntdll ? (get_version_entry)(void (*)(void))GetProcAddress(ntdll, "RtlGetVersion") : NULL;
    OSVERSIONINFOW version;
    memset(&version, 0, sizeof version);
    version.dwOSVersionInfoSize = sizeof version;
    /* Without RtlGetVersion (the Windows 95 family, NT before 2000) the system is older still. */
    if (!get_version || get_version(&version) != 0) return 0;
    return version.dwMajorVersion > 10 || (version.dwMajorVersion == 10 && version.dwBuildNumber >= 18362);
#else
    return 1;
#endif
}

unsigned corvel_stub_code_page(const char *stub_path) {
    if (!stub_path || !is_64bit_stub(stub_path)) return 0;
    return corvel_system_runs_stubs_in_utf8() ? CORVEL_CODE_PAGE_UTF8 : CORVEL_CODE_PAGE_ASCII_ONLY;
}
