/* Which code page a stub reads its payload in. */
#include <stdlib.h>
#include <string.h>

#include "tools/writer/corvel_writer.h"
#include "tools/writer/writer_internal.h"

#ifdef _WIN32
#include <windows.h>
#endif

/* A stub as pe_image reads it, 64-bit. */
static int is_64bit_stub(const char *path) {
    unsigned char *file = NULL;
    size_t size = 0;
    corvel_pe_facts facts;
    int wide;
    if (corvel_read_file(path, &file, &size, CORVEL_ERR_STUB, NULL, 0) != CORVEL_OK) return 0;
    wide = corvel_pe_examine(file, size, &facts) == CORVEL_PE_OK && facts.is_64bit;
    free(file);
    return wide;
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
