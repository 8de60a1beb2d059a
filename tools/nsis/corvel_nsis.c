/* Corvel.dll, the NSIS plugin: an NSIS installer records what it installs, call by call, and
 * writes the product's uninstaller from a stub through the installer's C interface.
 *
 * One record per installer process, from Begin until the installer ends: the plugin keeps itself
 * loaded with RegisterPluginCallback and frees the record at NSIS_UNLOAD. Every function pops its
 * arguments and pushes "ok" or the sentence of what went wrong (Join, Listed and FreeName push their
 * answer instead), and sets the error flag on failure, so that IfErrors sees it.
 *
 * Texts arrive as the installer's TCHARs (UTF-16, or bytes of the system code page in an
 * x86-ansi installer) and are kept in the code page the chosen stub runs with on this machine:
 * the system's ANSI code page for the 32-bit stubs; for a 64-bit one what corvel_stub_code_page
 * says (UTF-8 from Windows 10 1903 on, ASCII before). A name that code page cannot hold exactly
 * is refused. Paths of the files the plugin itself opens (the stub, the
 * earlier uninstaller, the output) go to the writer in the system code page. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "tools/nsis/nsis_plugin.h"
#include "tools/writer/corvel_writer.h"
#include "tools/writer/pe_image.h"

/* NSIS calls a plugin on a stack aligned to 4 bytes; the C interface's SSE2 paths keep 16-byte
 * values on the stack, which the compiler aligns only from an aligned entry. */
#if defined(__GNUC__) && defined(__i386__)
#define EXPORT __declspec(dllexport) __attribute__((force_align_arg_pointer))
#else
#define EXPORT __declspec(dllexport)
#endif
#define PLUGIN_ARGS HWND parent, int string_size, TCHAR *variables, nsis_stack_entry **stack, nsis_extra *extra

#ifndef KEY_WOW64_64KEY
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
#endif

typedef struct pending_directory {
    char *path;
    unsigned depth;
} pending_directory;

/* The record. Directories wait here until Write, which lists them deepest first: a directory the
 * installer made after another can never hold it, but the order of the calls is the author's.
 * check takes each one at once, so that a refused name fails the call that named it. */
static struct plugin_state {
    HMODULE module;
    int kept_loaded;
    corvel_info *info;
    corvel_info *check;
    corvel_info *existing;
    unsigned code_page;
    int stub_64;
    char *stub;
    pending_directory *directories;
    size_t directory_count, directory_room;
} g;

typedef struct call {
    const char *name;
    int size;
    nsis_stack_entry **stack;
    nsis_extra *extra;
} call;

enum { VIEW_32 = 32, VIEW_64 = 64 };

static void release_record(void) {
    size_t i;
    corvel_info_free(g.info);
    corvel_info_free(g.check);
    corvel_info_free(g.existing);
    free(g.stub);
    for (i = 0; i < g.directory_count; ++i) free(g.directories[i].path);
    free(g.directories);
    g.info = g.check = g.existing = NULL;
    g.stub = NULL;
    g.directories = NULL;
    g.directory_count = g.directory_room = 0;
}

static UINT_PTR on_message(enum nsis_plugin_message message) {
    if (message == NSIS_UNLOAD) release_record();
    return 0;
}

/* ---- The stack, in the installer's TCHARs; inside, every text is UTF-16. ---- */

static WCHAR *wide_of(const TCHAR *text) {
#ifdef UNICODE
    size_t length = wcslen(text);
    WCHAR *copy = (WCHAR *)malloc((length + 1) * sizeof(WCHAR));
    if (copy) memcpy(copy, text, (length + 1) * sizeof(WCHAR));
    return copy;
#else
    int length = MultiByteToWideChar(CP_ACP, 0, text, -1, NULL, 0);
    WCHAR *copy = length > 0 ? (WCHAR *)malloc(length * sizeof(WCHAR)) : NULL;
    if (copy) MultiByteToWideChar(CP_ACP, 0, text, -1, copy, length);
    return copy;
#endif
}

/* The top of the stack as UTF-16, or NULL when the stack is empty. */
static WCHAR *pop(call *c) {
    nsis_stack_entry *top;
    WCHAR *text;
    if (!c->stack || !*c->stack) return NULL;
    top = *c->stack;
    *c->stack = top->next;
    text = wide_of(top->text);
    GlobalFree((HGLOBAL)top);
    return text;
}

static void push(call *c, const WCHAR *text) {
    nsis_stack_entry *entry;
    if (!c->stack || c->size <= 0) return;
    entry = (nsis_stack_entry *)GlobalAlloc(GPTR, sizeof(nsis_stack_entry) + (size_t)c->size * sizeof(TCHAR));
    if (!entry) return;
#ifdef UNICODE
    lstrcpynW(entry->text, text, c->size);
#else
    /* WideCharToMultiByte may stop in the middle of a double-byte character: end at a whole one. */
    if (!WideCharToMultiByte(CP_ACP, 0, text, -1, entry->text, c->size, NULL, NULL)) {
        int i = 0, last_whole = 0;
        while (i < c->size - 1 && entry->text[i]) {
            i += IsDBCSLeadByte((BYTE)entry->text[i]) ? 2 : 1;
            if (i <= c->size - 1) last_whole = i;
        }
        entry->text[last_whole] = 0;
    }
#endif
    entry->next = *c->stack;
    *c->stack = entry;
}

static void set_error_flag(call *c) {
    if (c->extra && c->extra->exec_flags) c->extra->exec_flags->exec_error = 1;
}

/* Pushes "Corvel::NAME: " and the sentence, and sets the error flag. Returns 0. */
static int fail(call *c, const WCHAR *format, ...) {
    WCHAR sentence[1400];
    int prefix;
    va_list arguments;
    prefix = _snwprintf(sentence, 64, L"Corvel::%hs: ", c->name);
    if (prefix < 0) prefix = 0;
    va_start(arguments, format);
    _vsnwprintf(sentence + prefix, sizeof sentence / sizeof *sentence - prefix - 1, format, arguments);
    va_end(arguments);
    sentence[sizeof sentence / sizeof *sentence - 1] = 0;
    push(c, sentence);
    set_error_flag(c);
    return 0;
}

/* The writer's sentence, whose names are bytes of code_page. */
static int fail_writer(call *c, const char *sentence, unsigned code_page) {
    WCHAR wide[1200];
    if (!MultiByteToWideChar(code_page, 0, sentence, -1, wide, sizeof wide / sizeof *wide) &&
        !MultiByteToWideChar(CP_ACP, 0, sentence, -1, wide, sizeof wide / sizeof *wide))
        wcscpy(wide, L"failed");
    return fail(c, L"%ls", wide);
}

static int succeed(call *c) {
    push(c, L"ok");
    return 1;
}

/* Pops count arguments into texts[]; on a short stack frees what it popped and fails. */
static int pop_arguments(call *c, WCHAR **texts, int count, const WCHAR *usage) {
    int i;
    for (i = 0; i < count; ++i) {
        texts[i] = pop(c);
        if (!texts[i]) {
            while (i-- > 0) free(texts[i]);
            return fail(c, L"expected %ls", usage);
        }
    }
    return 1;
}

static void free_arguments(WCHAR **texts, int count) {
    int i;
    for (i = 0; i < count; ++i) free(texts[i]);
}

/* ---- Code pages ---- */

/* text in code_page when every character reads back as itself; NULL otherwise, with *bad the
 * first character (or pair) that does not. */
static char *convert_exactly(const WCHAR *text, unsigned code_page, const WCHAR **bad) {
    DWORD flags = code_page == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    int length, back;
    char *bytes;
    WCHAR *again;
    size_t i;
    *bad = NULL;
    if (!*text) {
        bytes = (char *)malloc(1);
        if (bytes) bytes[0] = 0;
        return bytes;
    }
    length = WideCharToMultiByte(code_page, flags, text, -1, NULL, 0, NULL, NULL);
    bytes = length > 0 ? (char *)malloc(length) : NULL;
    again = (WCHAR *)malloc((wcslen(text) + 1) * sizeof(WCHAR));
    if (bytes && again) {
        WideCharToMultiByte(code_page, flags, text, -1, bytes, length, NULL, NULL);
        back = MultiByteToWideChar(code_page, 0, bytes, -1, again, (int)wcslen(text) + 1);
        if (back > 0 && !wcscmp(again, text)) {
            free(again);
            return bytes;
        }
    }
    free(bytes);
    free(again);
    /* The first character that does not come back, tried alone. */
    for (i = 0; text[i]; ++i) {
        WCHAR one[3] = {text[i], 0, 0}, read[4];
        char out[16];
        int n, pair = text[i] >= 0xD800 && text[i] <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
        if (pair) one[1] = text[i + 1];
        n = WideCharToMultiByte(code_page, flags, one, -1, out, sizeof out, NULL, NULL);
        if (n <= 0 || MultiByteToWideChar(code_page, 0, out, -1, read, 4) <= 0 || wcscmp(read, one)) {
            *bad = text + i;
            return NULL;
        }
        if (pair) ++i;
    }
    *bad = text;
    return NULL;
}

static unsigned code_point_at(const WCHAR *p) {
    if (p[0] >= 0xD800 && p[0] <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF)
        return 0x10000 + (((unsigned)p[0] - 0xD800) << 10) + ((unsigned)p[1] - 0xDC00);
    return p[0];
}

/* text in the stub's code page, or a refusal naming what, the text and the character. */
static char *entry_text(call *c, const WCHAR *what, const WCHAR *text) {
    const WCHAR *bad;
    char *bytes = convert_exactly(text, g.code_page, &bad);
    if (!bytes && bad && g.code_page == CORVEL_CODE_PAGE_ASCII_ONLY)
        fail(c, L"%ls \"%ls\": the character U+%04X is not ASCII; the 64-bit uninstaller reads other characters (in "
                L"UTF-8) only from Windows 10 1903 on, and this Windows is older",
             what, text, code_point_at(bad));
    else if (!bytes && bad)
        fail(c, L"%ls \"%ls\": the character U+%04X is not one of code page %u, in which the %ls uninstaller reads its names",
             what, text, code_point_at(bad), g.code_page, g.stub_64 ? L"64-bit" : L"32-bit");
    else if (!bytes)
        fail(c, L"out of memory");
    return bytes;
}

/* A path of a file that the writer opens, in the system code page. */
static char *file_text(call *c, const WCHAR *what, const WCHAR *path) {
    const WCHAR *bad;
    char *bytes = convert_exactly(path, GetACP(), &bad);
    if (!bytes && bad)
        fail(c, L"%ls \"%ls\": the character U+%04X is not one of the system code page %u, in which the file is opened",
             what, path, code_point_at(bad), GetACP());
    else if (!bytes)
        fail(c, L"out of memory");
    return bytes;
}

/* ---- Registry view and file redirection ---- */

static HKEY root_of(const WCHAR *key, const WCHAR **rest);

static int windows_is_64_bit(void) {
#ifdef _WIN64
    return 1;
#else
    typedef BOOL(WINAPI * is_wow64_function)(HANDLE, BOOL *);
    is_wow64_function is_wow64 =
        (is_wow64_function)(void (*)(void))GetProcAddress(GetModuleHandleA("kernel32.dll"), "IsWow64Process");
    BOOL wow64 = FALSE;
    return is_wow64 && is_wow64(GetCurrentProcess(), &wow64) && wow64;
#endif
}

/* The view the stub will see on this machine. */
static int stub_view(void) { return g.stub_64 ? VIEW_64 : VIEW_32; }

static int installer_registry_view(call *c) {
    int alter = c->extra && c->extra->exec_flags ? c->extra->exec_flags->alter_reg_view : 0;
#ifdef _WIN64
    return alter & KEY_WOW64_32KEY ? VIEW_32 : VIEW_64;
#else
    return windows_is_64_bit() && (alter & KEY_WOW64_64KEY) ? VIEW_64 : VIEW_32;
#endif
}

#ifndef _WIN64
/* Whether this thread sees the 64-bit system directory: with redirection on, its kernel32.dll is
 * the one in SysWOW64. */
static int same_file(const WCHAR *a, const WCHAR *b) {
    BY_HANDLE_FILE_INFORMATION ia, ib;
    int same = 0;
    HANDLE fa = CreateFileW(a, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING, 0, NULL);
    HANDLE fb = CreateFileW(b, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING, 0, NULL);
    if (fa != INVALID_HANDLE_VALUE && fb != INVALID_HANDLE_VALUE && GetFileInformationByHandle(fa, &ia) &&
        GetFileInformationByHandle(fb, &ib))
        same = ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
               ia.nFileIndexLow == ib.nFileIndexLow;
    if (fa != INVALID_HANDLE_VALUE) CloseHandle(fa);
    if (fb != INVALID_HANDLE_VALUE) CloseHandle(fb);
    return same;
}
#endif

static int installer_file_view(void) {
#ifdef _WIN64
    return VIEW_64;
#else
    typedef UINT(WINAPI * wow64_directory_function)(LPWSTR, UINT);
    wow64_directory_function wow64_directory;
    WCHAR system[MAX_PATH + 16], wow64[MAX_PATH + 16];
    if (!windows_is_64_bit()) return VIEW_32;
    wow64_directory = (wow64_directory_function)(void (*)(void))GetProcAddress(GetModuleHandleA("kernel32.dll"),
                                                                               "GetSystemWow64DirectoryW");
    if (!wow64_directory || !GetSystemDirectoryW(system, MAX_PATH) || !wow64_directory(wow64, MAX_PATH)) return VIEW_32;
    wcscat(system, L"\\kernel32.dll");
    wcscat(wow64, L"\\kernel32.dll");
    return same_file(system, wow64) ? VIEW_32 : VIEW_64;
#endif
}

static const WCHAR *view_name(int view) { return view == VIEW_64 ? L"64-bit" : L"32-bit"; }

/* 1 when path is dir or lies below it, ignoring case. */
static int is_under(const WCHAR *path, const WCHAR *dir) {
    size_t n = wcslen(dir);
    return n && !_wcsnicmp(path, dir, n) && (path[n] == 0 || path[n] == L'\\');
}

/* A file path that the stub would look for in another file system view than the installer's:
 * only the system directory is redirected (and Sysnative exists for 32-bit programs alone). */
static int check_file_view(call *c, const WCHAR *what, const WCHAR *path) {
    WCHAR system[MAX_PATH + 16], sysnative[MAX_PATH + 16];
    int installer, stub = stub_view();
    if (!windows_is_64_bit()) return 1;
    if (!GetSystemDirectoryW(system, MAX_PATH) || !GetWindowsDirectoryW(sysnative, MAX_PATH)) return 1;
    wcscat(sysnative, L"\\Sysnative");
    if (stub == VIEW_64 && is_under(path, sysnative))
        return fail(c, L"%ls \"%ls\": Sysnative is a name that only 32-bit programs see; the 64-bit uninstaller stub "
                       L"finds the file under %ls",
                    what, path, system);
    if (!is_under(path, system)) return 1;
    installer = installer_file_view();
    if (installer != stub)
        return fail(c, L"%ls \"%ls\": the installer sees the %ls system directory here and the %ls uninstaller stub the "
                       L"%ls one; %ls",
                    what, path, view_name(installer), view_name(stub), view_name(stub),
                    stub == VIEW_64 ? L"${DisableX64FSRedirection} before recording it"
                                    : L"record what the 32-bit stub sees (SysWOW64) or take the 64-bit stub");
    return 1;
}

/* The keys that 64-bit Windows keeps twice, once per view: HKLM\Software with the classes
 * below it (HKCR), and the user's classes. The rest of HKCU and HKU is one key for both. */
static int key_has_two_views(const WCHAR *key) {
    const WCHAR *rest = NULL;
    HKEY root = root_of(key, &rest);
    if (root == HKEY_CLASSES_ROOT) return 1;
    if (root == HKEY_LOCAL_MACHINE) return !_wcsnicmp(rest, L"Software", 8) && (rest[8] == 0 || rest[8] == L'\\');
    if (root == HKEY_CURRENT_USER) return !_wcsnicmp(rest, L"Software\\Classes", 16) && (rest[16] == 0 || rest[16] == L'\\');
    if (root == HKEY_USERS) {
        const WCHAR *end = wcschr(rest, L'\\');
        size_t sid = end ? (size_t)(end - rest) : wcslen(rest);
        if (sid > 8 && !_wcsnicmp(rest + sid - 8, L"_Classes", 8)) return 1;
        return end && !_wcsnicmp(end + 1, L"Software\\Classes", 16) && (end[17] == 0 || end[17] == L'\\');
    }
    return 0;
}

static int check_registry_view(call *c, const WCHAR *what, const WCHAR *key) {
    int installer, stub = stub_view();
    if (!windows_is_64_bit() || !key_has_two_views(key)) return 1;
    installer = installer_registry_view(c);
    if (installer != stub)
        return fail(c, L"%ls \"%ls\": the installer writes the registry's %ls view and the %ls uninstaller stub would "
                       L"look in the %ls view; SetRegView %ls before recording it",
                    what, key, view_name(installer), view_name(stub), view_name(stub), stub == VIEW_64 ? L"64" : L"32");
    return 1;
}

/* ---- Registry keys as NSIS names them ---- */

/* key with NSIS's SHCTX root made HKLM or HKCU as SetShellVarContext says; a copy. */
static WCHAR *resolved_key(call *c, const WCHAR *key) {
    const WCHAR *rest = NULL;
    WCHAR *out;
    if (!_wcsnicmp(key, L"SHCTX", 5) && (key[5] == 0 || key[5] == L'\\')) rest = key + 5;
    else if (!_wcsnicmp(key, L"SHELL_CONTEXT", 13) && (key[13] == 0 || key[13] == L'\\')) rest = key + 13;
    if (!rest) {
        out = (WCHAR *)malloc((wcslen(key) + 1) * sizeof(WCHAR));
        if (out) wcscpy(out, key);
        return out;
    }
    out = (WCHAR *)malloc((wcslen(rest) + 24) * sizeof(WCHAR));
    if (out) {
        wcscpy(out, c->extra && c->extra->exec_flags && c->extra->exec_flags->all_user_var ? L"HKLM" : L"HKCU");
        wcscat(out, rest);
    }
    return out;
}

static HKEY root_of(const WCHAR *key, const WCHAR **rest) {
    static const struct {
        const WCHAR *name;
        HKEY root;
    } roots[] = {{L"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT}, {L"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
                 {L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE}, {L"HKEY_USERS", HKEY_USERS},
                 {L"HKCR", HKEY_CLASSES_ROOT}, {L"HKCU", HKEY_CURRENT_USER},
                 {L"HKLM", HKEY_LOCAL_MACHINE}, {L"HKU", HKEY_USERS}};
    size_t i;
    for (i = 0; i < sizeof roots / sizeof *roots; ++i) {
        size_t n = wcslen(roots[i].name);
        if (!_wcsnicmp(key, roots[i].name, n) && (key[n] == 0 || key[n] == L'\\')) {
            *rest = key[n] ? key + n + 1 : key + n;
            return roots[i].root;
        }
    }
    return NULL;
}

/* ---- Functions ---- */

static int require_record(call *c) {
    if (g.info) return 1;
    return fail(c, L"Corvel::Begin has not been called in this installer, or it failed");
}

/* What the writer makes of the stub: 1 for a stub of either kind, with *is_64 set; 0 when it
 * cannot be read; -1 for another file. */
static int stub_kind(const char *path, int *is_64) {
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    DWORD size, got = 0;
    unsigned char *bytes;
    corvel_pe_facts facts;
    int kind;
    if (file == INVALID_HANDLE_VALUE) return 0;
    size = GetFileSize(file, NULL);
    bytes = size == INVALID_FILE_SIZE ? NULL : (unsigned char *)malloc(size ? size : 1);
    if (!bytes || !ReadFile(file, bytes, size, &got, NULL) || got != size) {
        CloseHandle(file);
        free(bytes);
        return 0;
    }
    CloseHandle(file);
    kind = corvel_pe_examine(bytes, size, &facts) == CORVEL_PE_OK ? 1 : -1;
    if (kind > 0) *is_64 = facts.is_64bit;
    free(bytes);
    return kind;
}

static int begin(call *c) {
    WCHAR *a[2];
    char *product = NULL;
    int is_64 = 0, kind;
    corvel_result result;
    if (!pop_arguments(c, a, 2, L"the stub's path and the product's name")) return 0;
    release_record();
    if (!c->extra || !c->extra->exec_flags || c->extra->exec_flags->plugin_api_version < NSIS_PLUGIN_API_1_0 ||
        !c->extra->register_plugin_callback) {
        free_arguments(a, 2);
        return fail(c, L"this installer cannot keep a plugin loaded between calls (NSIS 2.42 or later is needed)");
    }
    if (!g.kept_loaded) {
        if (c->extra->register_plugin_callback(g.module, on_message) < 0) {
            free_arguments(a, 2);
            return fail(c, L"the installer refused to keep the plugin loaded between calls");
        }
        g.kept_loaded = 1;
    }
    if (!(g.stub = file_text(c, L"the stub", a[0]))) {
        free_arguments(a, 2);
        return 0;
    }
    kind = stub_kind(g.stub, &is_64);
    if (kind <= 0) {
        kind ? fail(c, L"the stub \"%ls\" is not an uninstaller stub (a Windows GUI program for x86 or x64)", a[0])
             : fail(c, L"cannot read the stub \"%ls\" (error %lu)", a[0], GetLastError());
        free_arguments(a, 2);
        release_record();
        return 0;
    }
    if (is_64 && !windows_is_64_bit()) {
        fail(c, L"the stub \"%ls\" is a 64-bit program, which this 32-bit Windows cannot run", a[0]);
        free_arguments(a, 2);
        release_record();
        return 0;
    }
    g.stub_64 = is_64;
    /* The 64-bit stubs read UTF-8 where this Windows runs them in it, and nothing but ASCII
     * before Windows 10 1903; the 32-bit ones the system's ANSI code page. */
    g.code_page = is_64 ? corvel_stub_code_page(g.stub) : GetACP();
    if (!(product = entry_text(c, L"the product's name", a[1]))) {
        free_arguments(a, 2);
        release_record();
        return 0;
    }
    free_arguments(a, 2);
    result = corvel_info_create(&g.info, product);
    if (result == CORVEL_OK) result = corvel_info_create(&g.check, product);
    free(product);
    if (result != CORVEL_OK) {
        release_record();
        return fail(c, L"the product's name: %hs", corvel_result_text(result));
    }
    corvel_info_set_code_page(g.info, g.code_page);
    corvel_info_set_code_page(g.check, g.code_page);
    return succeed(c);
}

typedef enum entry_kind { ENTRY_FILE, ENTRY_SHARED, ENTRY_DIRECTORY } entry_kind;

static int add_path(call *c, entry_kind kind, const WCHAR *path) {
    static const WCHAR *names[] = {L"file", L"shared file", L"directory"};
    char *bytes;
    corvel_result result;
    unsigned depth = 0;
    const WCHAR *p;
    if (!check_file_view(c, names[kind], path)) return 0;
    if (!(bytes = entry_text(c, names[kind], path))) return 0;
    if (kind == ENTRY_FILE) result = corvel_add_file(g.info, bytes);
    else if (kind == ENTRY_SHARED) result = corvel_add_shared_file(g.info, bytes);
    else result = corvel_add_directory(g.check, bytes);
    if (result != CORVEL_OK) {
        free(bytes);
        return fail_writer(c, corvel_info_error(kind == ENTRY_DIRECTORY ? g.check : g.info), g.code_page);
    }
    if (kind != ENTRY_DIRECTORY) {
        free(bytes);
        return 1;
    }
    if (g.directory_count == g.directory_room) {
        size_t room = g.directory_room ? g.directory_room * 2 : 16;
        pending_directory *grown = (pending_directory *)realloc(g.directories, room * sizeof *grown);
        if (!grown) {
            free(bytes);
            return fail(c, L"out of memory");
        }
        g.directories = grown;
        g.directory_room = room;
    }
    for (p = path; *p; ++p) depth += *p == L'\\' && p[1] && p[1] != L'\\';
    g.directories[g.directory_count].path = bytes;
    g.directories[g.directory_count].depth = depth;
    ++g.directory_count;
    return 1;
}

static int add_one(call *c, entry_kind kind) {
    WCHAR *a[1];
    int done;
    if (!require_record(c) || !pop_arguments(c, a, 1, L"a path")) return 0;
    done = add_path(c, kind, a[0]);
    free(a[0]);
    return done ? succeed(c) : 0;
}

/* The name after the last \ or / of source: what File puts into $OUTDIR. */
static const WCHAR *file_name_of(const WCHAR *source) {
    const WCHAR *name = source, *p;
    for (p = source; *p; ++p)
        if (*p == L'\\' || *p == L'/') name = p + 1;
    return name;
}

static WCHAR *joined(const WCHAR *dir, const WCHAR *name) {
    size_t n = wcslen(dir);
    WCHAR *out = (WCHAR *)malloc((n + wcslen(name) + 2) * sizeof(WCHAR));
    if (!out) return NULL;
    wcscpy(out, dir);
    if (n && dir[n - 1] != L'\\') wcscat(out, L"\\");
    wcscat(out, name);
    return out;
}

/* Join DIR SOURCE: pushes DIR\name, name being what File SOURCE writes. */
static int join(call *c) {
    WCHAR *a[2], *path;
    if (!pop_arguments(c, a, 2, L"a directory and a file's source")) return 0;
    path = joined(a[0], file_name_of(a[1]));
    free_arguments(a, 2);
    if (!path) return fail(c, L"out of memory");
    push(c, path);
    free(path);
    return 1;
}

/* MakeDirectory PATH: makes every missing level of PATH, and lists each one it made. */
static int create_directory(call *c) {
    WCHAR *a[1], *p;
    int done = 1;
    DWORD attributes;
    if (!require_record(c) || !pop_arguments(c, a, 1, L"a directory")) return 0;
    for (p = a[0]; *p; ++p)
        if (*p == L'/') *p = L'\\';
    while ((p = a[0] + wcslen(a[0])) > a[0] + 3 && p[-1] == L'\\') p[-1] = 0;
    /* Levels from the top: skip the drive ("C:\") or the server and share ("\\server\share\"). */
    p = a[0];
    if (p[0] == L'\\' && p[1] == L'\\') {
        int separators = 0;
        for (p += 2; *p && separators < 2; ++p) separators += *p == L'\\';
    } else if (p[0] && p[1] == L':' && p[2] == L'\\') {
        p += 3;
    } else {
        fail(c, L"directory \"%ls\": not a full path", a[0]);
        free(a[0]);
        return 0;
    }
    for (;; ++p) {
        if (*p == L'\\' || *p == 0) {
            WCHAR saved = *p;
            *p = 0;
            attributes = GetFileAttributesW(a[0]);
            if (attributes == INVALID_FILE_ATTRIBUTES) {
                if (!CreateDirectoryW(a[0], NULL) && GetLastError() != ERROR_ALREADY_EXISTS) {
                    done = fail(c, L"cannot make the directory \"%ls\" (error %lu)", a[0], GetLastError());
                } else if (!add_path(c, ENTRY_DIRECTORY, a[0])) {
                    RemoveDirectoryW(a[0]);
                    done = 0;
                }
            } else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
                done = fail(c, L"\"%ls\" is a file, not a directory", a[0]);
            }
            *p = saved;
            if (!done || !saved) break;
        }
    }
    free(a[0]);
    return done ? succeed(c) : 0;
}

/* The next JSON string from *p (UTF-8, with \ escapes) as UTF-16; NULL at the array's end. */
static WCHAR *next_json_string(const char **p, const char *end) {
    const char *s = *p;
    char *utf8, *o;
    WCHAR *wide;
    int length;
    while (s < end && *s != '"' && *s != ']') ++s;
    if (s >= end || *s == ']') return NULL;
    utf8 = (char *)malloc((size_t)(end - s) * 3 + 1);
    if (!utf8) return NULL;
    for (o = utf8, ++s; s < end && *s != '"'; ++s) {
        if (*s != '\\' || s + 1 >= end) {
            *o++ = *s;
            continue;
        }
        ++s;
        if (*s == 'u' && s + 4 < end) {
            unsigned u = (unsigned)strtoul((char[5]){s[1], s[2], s[3], s[4], 0}, NULL, 16);
            s += 4;
            if (u >= 0xD800 && u <= 0xDBFF && s + 6 < end && s[1] == '\\' && s[2] == 'u') {
                unsigned low = (unsigned)strtoul((char[5]){s[3], s[4], s[5], s[6], 0}, NULL, 16);
                u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                s += 6;
            }
            if (u < 0x80) *o++ = (char)u;
            else if (u < 0x800) *o++ = (char)(0xC0 | u >> 6), *o++ = (char)(0x80 | (u & 63));
            else if (u < 0x10000)
                *o++ = (char)(0xE0 | u >> 12), *o++ = (char)(0x80 | (u >> 6 & 63)), *o++ = (char)(0x80 | (u & 63));
            else
                *o++ = (char)(0xF0 | u >> 18), *o++ = (char)(0x80 | (u >> 12 & 63)), *o++ = (char)(0x80 | (u >> 6 & 63)),
                *o++ = (char)(0x80 | (u & 63));
        } else {
            *o++ = *s == 'n' ? '\n' : *s == 't' ? '\t' : *s == 'r' ? '\r' : *s == 'b' ? '\b' : *s == 'f' ? '\f' : *s;
        }
    }
    *o = 0;
    *p = s < end ? s + 1 : s;
    length = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, NULL, 0);
    wide = length > 0 ? (WCHAR *)malloc(length * sizeof(WCHAR)) : NULL;
    if (wide) MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide, length);
    free(utf8);
    return wide;
}

/* AddTree LIST DIR: the files and directories of `corvel-pack scan TREE --root .` (LIST), put
 * under DIR. The tree's root itself is DIR, which was there before or was listed when made. */
static int add_tree(call *c) {
    static const char *arrays[] = {"\"files\"", "\"directories\""};
    WCHAR *a[2];
    HANDLE file;
    DWORD size, got = 0;
    char *json;
    int done = 1, i;
    if (!require_record(c) || !pop_arguments(c, a, 2, L"the tree's list and its directory")) return 0;
    file = CreateFileW(a[0], GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    size = file == INVALID_HANDLE_VALUE ? 0 : GetFileSize(file, NULL);
    json = file == INVALID_HANDLE_VALUE || size == INVALID_FILE_SIZE ? NULL : (char *)malloc(size + 1);
    if (!json || !ReadFile(file, json, size, &got, NULL) || got != size) {
        fail(c, L"cannot read the tree's list \"%ls\" (error %lu)", a[0], GetLastError());
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        free(json);
        free_arguments(a, 2);
        return 0;
    }
    CloseHandle(file);
    json[size] = 0;
    for (i = 0; i < 2 && done; ++i) {
        const char *p = strstr(json, arrays[i]), *end = json + size;
        WCHAR *item;
        if (!p || !(p = strchr(p, '['))) {
            done = fail(c, L"the tree's list \"%ls\" has no %hs array: is it the output of corvel-pack scan?", a[0],
                        arrays[i]);
            break;
        }
        ++p;
        while (done && (item = next_json_string(&p, end))) {
            if (item[0] == L'.' && item[1] == L'\\') {
                WCHAR *path = joined(a[1], item + 2);
                done = path ? add_path(c, i == 0 ? ENTRY_FILE : ENTRY_DIRECTORY, path) : fail(c, L"out of memory");
                free(path);
            } else if (wcscmp(item, L".")) {
                done = fail(c, L"the tree's list \"%ls\": \"%ls\" is not below the root \".\" (scan it with --root .)",
                            a[0], item);
            }
            free(item);
        }
    }
    free(json);
    free_arguments(a, 2);
    return done ? succeed(c) : 0;
}

/* A file's version and last-write time, as the uninstaller compares them. */
static int file_facts(const WCHAR *path, DWORD *version_ms, DWORD *version_ls, FILETIME *written) {
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    DWORD handle = 0, size;
    int got;
    if (file == INVALID_HANDLE_VALUE) return 0;
    got = GetFileTime(file, NULL, NULL, written);
    CloseHandle(file);
    if (!got) return 0;
    *version_ms = *version_ls = 0;
    size = GetFileVersionInfoSizeW(path, &handle);
    if (size) {
        void *data = malloc(size);
        VS_FIXEDFILEINFO *fixed = NULL;
        UINT length = 0;
        if (data && GetFileVersionInfoW(path, 0, size, data) && VerQueryValueW(data, L"\\", (void **)&fixed, &length) &&
            fixed && length >= sizeof *fixed) {
            *version_ms = fixed->dwFileVersionMS;
            *version_ls = fixed->dwFileVersionLS;
        }
        free(data);
    }
    return 1;
}

/* AddBackup BACKUP TARGET: after the installer has put its own file at TARGET. */
static int add_backup(call *c) {
    WCHAR *a[2];
    char *backup = NULL, *target = NULL;
    DWORD ms, ls;
    FILETIME written;
    int done = 0;
    if (!require_record(c) || !pop_arguments(c, a, 2, L"the backup copy's path and the target's")) return 0;
    if (!check_file_view(c, L"backup", a[0]) || !check_file_view(c, L"backup target", a[1])) {
    } else if (!file_facts(a[1], &ms, &ls, &written)) {
        fail(c, L"backup target \"%ls\": cannot read the installed file (error %lu)", a[1], GetLastError());
    } else if ((backup = entry_text(c, L"backup", a[0])) && (target = entry_text(c, L"backup target", a[1]))) {
        if (corvel_add_backup(g.info, backup, target, ms, ls, written.dwHighDateTime, written.dwLowDateTime) != CORVEL_OK)
            fail_writer(c, corvel_info_error(g.info), g.code_page);
        else
            done = 1;
    }
    free(backup);
    free(target);
    free_arguments(a, 2);
    return done ? succeed(c) : 0;
}

static int parse_flag(const WCHAR *text, uint32_t *flag) {
    WCHAR *end;
    unsigned long value;
    if (!_wcsicmp(text, L"true")) return *flag = 1, 1;
    if (!_wcsicmp(text, L"false")) return *flag = 0, 1;
    value = wcstoul(text, &end, 10);
    if (!*text || *end) return 0;
    *flag = (uint32_t)value;
    return 1;
}

/* AddKey KEY FLAG and AddValue KEY NAME FLAG. */
static int add_registry(call *c, int is_value) {
    WCHAR *a[3], *key = NULL;
    char *key_bytes = NULL, *name_bytes = NULL;
    uint32_t flag;
    int count = is_value ? 3 : 2, done = 0;
    corvel_result result;
    if (!require_record(c) ||
        !pop_arguments(c, a, count, is_value ? L"a key, a value's name and a flag" : L"a key and a flag"))
        return 0;
    if (!parse_flag(a[count - 1], &flag)) {
        fail(c, L"\"%ls\" is no flag: 1 or 0 (true or false)", a[count - 1]);
    } else if (!(key = resolved_key(c, a[0]))) {
        fail(c, L"out of memory");
    } else if (check_registry_view(c, is_value ? L"value of" : L"key", key) && (key_bytes = entry_text(c, L"key", key)) &&
               (!is_value || (name_bytes = entry_text(c, L"value name", a[1])))) {
        result = is_value ? corvel_add_value(g.info, key_bytes, name_bytes, flag) : corvel_add_key(g.info, key_bytes, flag);
        if (result != CORVEL_OK) fail_writer(c, corvel_info_error(g.info), g.code_page);
        else done = 1;
    }
    free(key);
    free(key_bytes);
    free(name_bytes);
    free_arguments(a, count);
    return done ? succeed(c) : 0;
}

/* WillWriteValue KEY NAME, just before the installer writes the value: lists for deletion every
 * level of KEY that is not there yet, and the value when it is not there yet. What was there
 * before stays after the uninstall. Reads the view the installer writes. */
static int will_write_value(call *c) {
    WCHAR *a[2], *key = NULL, *path = NULL, *p;
    const WCHAR *rest;
    HKEY root, opened;
    REGSAM view = 0;
    int done = 0, key_exists;
    if (!require_record(c) || !pop_arguments(c, a, 2, L"a key and a value's name")) return 0;
    if (!(key = resolved_key(c, a[0])) || !(path = (WCHAR *)malloc((wcslen(key) + 1) * sizeof(WCHAR)))) {
        fail(c, L"out of memory");
        goto out;
    }
    if (!(root = root_of(key, &rest)) || !*rest) {
        fail(c, L"key \"%ls\": expected a root (HKLM, HKCU, HKCR, HKU, SHCTX) and a key below it", key);
        goto out;
    }
    if (!check_registry_view(c, L"key", key)) goto out;
    if (c->extra && c->extra->exec_flags) view = (REGSAM)(c->extra->exec_flags->alter_reg_view & (KEY_WOW64_64KEY | KEY_WOW64_32KEY));
    /* Each level from the top: the first missing one and all below it are the installer's. */
    wcscpy(path, rest);
    key_exists = 1;
    for (p = path;; ++p) {
        if (*p == L'\\' || *p == 0) {
            WCHAR saved = *p;
            *p = 0;
            if (key_exists && RegOpenKeyExW(root, path, 0, KEY_READ | view, &opened) == ERROR_SUCCESS) {
                RegCloseKey(opened);
            } else {
                WCHAR *level = (WCHAR *)malloc((wcslen(key) + 1) * sizeof(WCHAR));
                char *bytes;
                key_exists = 0;
                if (!level) {
                    fail(c, L"out of memory");
                    goto out;
                }
                wcsncpy(level, key, (size_t)(rest - key));
                wcscpy(level + (rest - key), path);
                bytes = entry_text(c, L"key", level);
                free(level);
                if (!bytes) goto out;
                if (corvel_add_key(g.info, bytes, 1) != CORVEL_OK) {
                    free(bytes);
                    fail_writer(c, corvel_info_error(g.info), g.code_page);
                    goto out;
                }
                free(bytes);
            }
            *p = saved;
            if (!saved) break;
        }
    }
    if (!key_exists || RegOpenKeyExW(root, rest, 0, KEY_READ | view, &opened) != ERROR_SUCCESS ||
        (RegQueryValueExW(opened, a[1], NULL, NULL, NULL, NULL) != ERROR_SUCCESS ? (RegCloseKey(opened), 1)
                                                                                : (RegCloseKey(opened), 0))) {
        char *key_bytes = entry_text(c, L"key", key), *name_bytes = key_bytes ? entry_text(c, L"value name", a[1]) : NULL;
        if (name_bytes && corvel_add_value(g.info, key_bytes, name_bytes, 1) != CORVEL_OK)
            fail_writer(c, corvel_info_error(g.info), g.code_page);
        else if (name_bytes)
            done = 1;
        free(key_bytes);
        free(name_bytes);
    } else {
        done = 1;
    }
out:
    free(key);
    free(path);
    free_arguments(a, 2);
    return done ? succeed(c) : 0;
}

static int set_pre_uninstall(call *c) {
    WCHAR *a[2];
    char *code = NULL, *program = NULL;
    int done = 0;
    if (!require_record(c) || !pop_arguments(c, a, 2, L"a code and a program")) return 0;
    if ((code = entry_text(c, L"pre-uninstall code", a[0])) && (program = entry_text(c, L"pre-uninstall program", a[1]))) {
        if (corvel_set_pre_uninstall(g.info, code, program) != CORVEL_OK) fail_writer(c, corvel_info_error(g.info), g.code_page);
        else done = 1;
    }
    free(code);
    free(program);
    free_arguments(a, 2);
    return done ? succeed(c) : 0;
}

/* The path of a command line that begins with one in quotes (an UninstallString), or text as it
 * is; cut in place. */
static WCHAR *command_path(WCHAR *text) {
    WCHAR *end;
    if (*text != L'"' || !(end = wcschr(text + 1, L'"'))) return text;
    *end = 0;
    return text + 1;
}

/* Merge EXISTING: the earlier uninstaller of the product, read now; Write writes the union.
 * EXISTING is a path or a command line that begins with one in quotes (an UninstallString). An
 * uninstaller that is no longer there has nothing to merge. */
static int merge(call *c) {
    WCHAR *a[1], *start;
    char *path, error[600];
    corvel_info *existing = NULL;
    if (!require_record(c) || !pop_arguments(c, a, 1, L"the earlier uninstaller's path")) return 0;
    start = command_path(a[0]);
    if (GetFileAttributesW(start) == INVALID_FILE_ATTRIBUTES &&
        (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND)) {
        free(a[0]);
        return succeed(c);
    }
    path = file_text(c, L"the earlier uninstaller", start);
    free(a[0]);
    if (!path) return 0;
    if (corvel_info_read_uninstaller(&existing, path, error, sizeof error) != CORVEL_OK) {
        free(path);
        return fail_writer(c, error, g.code_page);
    }
    free(path);
    if (strcmp(corvel_info_product_name(existing), corvel_info_product_name(g.info))) {
        corvel_info_free(existing);
        return fail(c, L"the earlier uninstaller is another product's");
    }
    corvel_info_free(g.existing);
    g.existing = existing;
    return succeed(c);
}

/* Listed KIND PATH: "1" when this record or the earlier uninstaller lists PATH, else "0". */
static int listed(call *c) {
    static const struct {
        const WCHAR *name;
        corvel_list list;
    } kinds[] = {{L"shared", CORVEL_LIST_SHARED}, {L"backup", CORVEL_LIST_BACKUPS}, {L"file", CORVEL_LIST_FILES},
                 {L"directory", CORVEL_LIST_DIRECTORIES}};
    WCHAR *a[2];
    char *bytes;
    size_t i;
    int found = -1;
    if (!require_record(c) || !pop_arguments(c, a, 2, L"a list (shared, backup, file, directory) and a path")) return 0;
    for (i = 0; i < sizeof kinds / sizeof *kinds; ++i)
        if (!_wcsicmp(a[0], kinds[i].name)) break;
    if (i == sizeof kinds / sizeof *kinds) {
        fail(c, L"\"%ls\" is no list: shared, backup, file or directory", a[0]);
    } else if ((bytes = entry_text(c, L"path", a[1]))) {
        corvel_info *in_list = kinds[i].list == CORVEL_LIST_DIRECTORIES ? g.check : g.info;
        found = corvel_info_contains(in_list, kinds[i].list, bytes) ||
                (g.existing && corvel_info_contains(g.existing, kinds[i].list, bytes));
        free(bytes);
    }
    free_arguments(a, 2);
    if (found < 0) return 0;
    push(c, found ? L"1" : L"0");
    return 1;
}

/* Whether a delete or rename at the next start of Windows is pending on path: the Session
 * Manager's list on NT, wininit.ini's [Rename] section on the Windows 95 family. */
static int same_name(const WCHAR *name, const WCHAR *path, const WCHAR *short_path) {
    return !lstrcmpiW(name, path) || (short_path[0] && !lstrcmpiW(name, short_path));
}

static int pending_at_restart(const WCHAR *path) {
    WCHAR short_path[MAX_PATH] = L"", ini[MAX_PATH + 16];
    HKEY key;
    int found = 0;
    if (!GetShortPathNameW(path, short_path, MAX_PATH)) short_path[0] = 0;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Control\\Session Manager", 0, KEY_QUERY_VALUE,
                      &key) == ERROR_SUCCESS) {
        DWORD size = 0, type = 0;
        if (RegQueryValueExW(key, L"PendingFileRenameOperations", NULL, &type, NULL, &size) == ERROR_SUCCESS && size) {
            WCHAR *list = (WCHAR *)calloc(1, size + 2 * sizeof(WCHAR));
            if (list && RegQueryValueExW(key, L"PendingFileRenameOperations", NULL, &type, (BYTE *)list, &size) ==
                            ERROR_SUCCESS) {
                const WCHAR *entry, *end = list + size / sizeof(WCHAR);
                /* Pairs of source and destination; an empty destination deletes. */
                for (entry = list; entry < end && !found; entry += wcslen(entry) + 1) {
                    const WCHAR *name = !wcsncmp(entry, L"\\??\\", 4) ? entry + 4 : entry;
                    if (*name == L'!') ++name; /* a rename onto an existing file */
                    found = *name && same_name(name, path, short_path);
                }
            }
            free(list);
        }
        RegCloseKey(key);
    }
    if (!found && GetWindowsDirectoryW(ini, MAX_PATH)) {
        WCHAR section[8192];
        const WCHAR *line;
        wcscat(ini, L"\\wininit.ini");
        /* NUL=file deletes file; target=source renames source onto target. */
        if (GetPrivateProfileSectionW(L"Rename", section, sizeof section / sizeof *section, ini))
            for (line = section; *line && !found; line += wcslen(line) + 1) {
                const WCHAR *equals = wcschr(line, L'=');
                WCHAR left[MAX_PATH];
                size_t n = equals ? (size_t)(equals - line) : 0;
                if (!equals || n >= MAX_PATH) continue;
                memcpy(left, line, n * sizeof(WCHAR));
                left[n] = 0;
                found = same_name(!lstrcmpiW(left, L"NUL") ? equals + 1 : left, path, short_path);
            }
    }
    return found;
}

/* FreeName PATH: PATH (or the path of an UninstallString), or "PATH 2.exe" and on, the first name on which no delete or rename at
 * the next start is pending: an uninstall followed by a reinstall before the restart would
 * otherwise write the new uninstaller where the old one's deletion will take it. */
static int free_name(call *c) {
    WCHAR *a[1], *path, *candidate, *dot;
    size_t length;
    int n;
    if (!pop_arguments(c, a, 1, L"a path")) return 0;
    path = command_path(a[0]);
    length = wcslen(path);
    candidate = (WCHAR *)malloc((length + 8) * sizeof(WCHAR));
    if (!candidate) {
        free(a[0]);
        return fail(c, L"out of memory");
    }
    dot = wcsrchr(path, L'.');
    if (dot && wcschr(dot, L'\\')) dot = NULL;
    wcscpy(candidate, path);
    for (n = 2; pending_at_restart(candidate) && n < 100; ++n) {
        size_t stem = dot ? (size_t)(dot - path) : length;
        wcsncpy(candidate, path, stem);
        _snwprintf(candidate + stem, 8, L" %d", n);
        if (dot) wcscat(candidate, dot);
    }
    free(a[0]);
    if (pending_at_restart(candidate)) {
        free(candidate);
        return fail(c, L"every name of the uninstaller is due for deletion at the next start of Windows");
    }
    push(c, candidate);
    free(candidate);
    return 1;
}

static int deeper_first(const void *a, const void *b) {
    const pending_directory *x = (const pending_directory *)a, *y = (const pending_directory *)b;
    if (x->depth != y->depth) return x->depth > y->depth ? -1 : 1;
    return x < y ? -1 : 1;
}

/* Write OUTPUT: the directories, deepest first, then the union with the earlier uninstaller. */
static int write_uninstaller(call *c) {
    WCHAR *a[1];
    char *output;
    size_t i;
    corvel_result result;
    if (!require_record(c) || !pop_arguments(c, a, 1, L"the uninstaller's path")) return 0;
    output = file_text(c, L"the uninstaller", a[0]);
    free(a[0]);
    if (!output) return 0;
    /* qsort is not stable: the addresses break ties, which keeps the order of the calls. */
    qsort(g.directories, g.directory_count, sizeof *g.directories, deeper_first);
    for (i = 0; i < g.directory_count; ++i) {
        if (corvel_add_directory(g.info, g.directories[i].path) != CORVEL_OK) {
            free(output);
            return fail_writer(c, corvel_info_error(g.info), g.code_page);
        }
        free(g.directories[i].path);
    }
    g.directory_count = 0;
    if (g.existing && corvel_info_merge(g.info, g.existing) != CORVEL_OK) {
        free(output);
        return fail_writer(c, corvel_info_error(g.info), g.code_page);
    }
    result = corvel_write_uninstaller(g.info, g.stub, output, NULL);
    free(output);
    if (result != CORVEL_OK) return fail_writer(c, corvel_info_error(g.info), GetACP());
    return succeed(c);
}

#define PLUGIN_FUNCTION(exported, body)                                                                   \
    EXPORT void __cdecl exported(PLUGIN_ARGS) {                                                           \
        call c = {#exported, string_size, stack, extra};                                                  \
        (void)parent;                                                                                     \
        (void)variables;                                                                                  \
        body;                                                                                             \
    }

PLUGIN_FUNCTION(Begin, begin(&c))
PLUGIN_FUNCTION(AddFile, add_one(&c, ENTRY_FILE))
PLUGIN_FUNCTION(AddSharedFile, add_one(&c, ENTRY_SHARED))
PLUGIN_FUNCTION(AddDirectory, add_one(&c, ENTRY_DIRECTORY))
PLUGIN_FUNCTION(MakeDirectory, create_directory(&c))
PLUGIN_FUNCTION(AddTree, add_tree(&c))
PLUGIN_FUNCTION(AddBackup, add_backup(&c))
PLUGIN_FUNCTION(AddKey, add_registry(&c, 0))
PLUGIN_FUNCTION(AddValue, add_registry(&c, 1))
PLUGIN_FUNCTION(WillWriteValue, will_write_value(&c))
PLUGIN_FUNCTION(SetPreUninstall, set_pre_uninstall(&c))
PLUGIN_FUNCTION(Merge, merge(&c))
PLUGIN_FUNCTION(Listed, listed(&c))
PLUGIN_FUNCTION(Join, join(&c))
PLUGIN_FUNCTION(FreeName, free_name(&c))
PLUGIN_FUNCTION(Write, write_uninstaller(&c))

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) g.module = instance;
    return TRUE;
}
