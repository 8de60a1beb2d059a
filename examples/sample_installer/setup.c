/* The sample installer: installs Corvel Sample the way an installer does, and writes the
 * product's uninstaller last, through the installer's C interface.
 *
 *   setup.exe [/SILENT] [/USER] [DIRECTORY]
 *
 * DIRECTORY defaults to PROGRAMFILES\Corvel Sample. The product's files are read from the
 * "product" directory beside setup.exe, the uninstaller stub is corvel-uninstall.exe beside it.
 * /USER installs for the current user alone, as a user who is no administrator can: into
 * LOCALAPPDATA\Programs\Corvel Sample (APPDATA where Windows has no local one) with the per-user
 * stub corvel-uninstall-user.exe, the uninstaller in the product's directory and the entry under
 * HKEY_CURRENT_USER; no shared file and no system file. Its uninstall leaves the uninstaller and
 * the directory that holds it, which is therefore not listed.
 * Built for x86_64 it is setup64.exe, which installs the product as a 64-bit one (a 64-bit
 * process: the registry's 64-bit view, System32, the 64-bit Program Files) with the 64-bit stubs,
 * corvel-uninstall64.exe and corvel-uninstall64-user.exe (SAMPLE_STUB, SAMPLE_USER_STUB), and
 * registers the shared DLL that it puts in place through its DllRegisterServer (SAMPLE_REGISTERS).
 * Its manifest makes its own ANSI calls take UTF-8 where Windows runs the 64-bit stub in UTF-8, so
 * that DIRECTORY may be named in any script; elsewhere a name outside ASCII is refused, since the
 * stub's payload is UTF-8 always.
 * Every step is journalled; a step that fails stops the install with a message naming it (none
 * with /SILENT) and the journal is undone backwards, so that the machine is as it was.
 *
 * Exit codes: 0 installed; 1 failed, everything undone; 2 bad command line; 3 failed and not
 * everything could be undone (the message says what stayed). */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tools/writer/corvel_writer.h"

#ifndef SAMPLE_STUB
#define SAMPLE_STUB "corvel-uninstall.exe"
#define SAMPLE_USER_STUB "corvel-uninstall-user.exe"
#endif
#define PRODUCT "Corvel Sample"
#define PRODUCT_VERSION "1.1.0"
#define PUBLISHER "Corvel"
#define SHARED_DLLS "Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs"
#define UNINSTALL_KEY "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" PRODUCT
#define SESSION_MANAGER "System\\CurrentControlSet\\Control\\Session Manager"
#define ASIDE_SUFFIX ".corvel-setup-old"

static int silent, per_user;
/* Where the product's entry in the list of installed programs goes. */
static HKEY entry_root = HKEY_LOCAL_MACHINE;
static char setup_dir[MAX_PATH], app_dir[MAX_PATH], windows_dir[MAX_PATH], system_dir[MAX_PATH];
static char common_dir[MAX_PATH], uninstaller_path[MAX_PATH], existing_path[MAX_PATH];
static char failure[2048];

/* ---- the journal ---- */

typedef enum { CREATED_DIRECTORY, CREATED_FILE, REPLACED_FILE, CREATED_KEY, SET_VALUE, REGISTERED_DLL } step_kind;

typedef struct step {
    step_kind kind;
    HKEY root;
    char path[MAX_PATH + 32]; /* file, directory or key path */
    char name[256];           /* value name */
    int had_value;
    DWORD type, size;
    BYTE *data;
} step;

static step *journal;
static size_t journal_count, journal_capacity;

static step *journal_add(step_kind kind, HKEY root, const char *path) {
    step *s;
    if (journal_count == journal_capacity) {
        size_t capacity = journal_capacity ? journal_capacity * 2 : 64;
        step *grown = (step *)realloc(journal, capacity * sizeof *grown);
        if (!grown) return NULL;
        journal = grown;
        journal_capacity = capacity;
    }
    s = &journal[journal_count++];
    memset(s, 0, sizeof *s);
    s->kind = kind;
    s->root = root;
    lstrcpynA(s->path, path, sizeof s->path);
    return s;
}

/* Drops the newest step: what it would undo did not happen. */
static void forget_last_step(void) {
    step *s = &journal[--journal_count];
    free(s->data);
    s->data = NULL;
}

static int fail(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(failure, sizeof failure, format, args);
    va_end(args);
    return 0;
}

static void aside_name(const char *path, char *aside) { snprintf(aside, MAX_PATH + 32, "%s" ASIDE_SUFFIX, path); }

typedef HRESULT(WINAPI *registration_entry)(void);

/* Calls the DLL's DllRegisterServer or DllUnregisterServer; 0 when it could not be called or failed. */
static int call_registration(const char *path, const char *entry_name) {
    HMODULE library = LoadLibraryA(path);
    registration_entry entry;
    int ok = 0;
    if (!library) return 0;
    entry = (registration_entry)(void (*)(void))GetProcAddress(library, entry_name);
    if (entry) ok = SUCCEEDED(entry());
    FreeLibrary(library);
    return ok;
}

/* Undoes the journal backwards; 0 when something could not be undone (named in failure). */
static int undo_all(void) {
    int complete = 1;
    char stayed[1024] = "";
    while (journal_count) {
        step *s = &journal[--journal_count];
        char aside[MAX_PATH + 32];
        int ok = 1;
        switch (s->kind) {
        case CREATED_DIRECTORY:
            ok = RemoveDirectoryA(s->path) || GetLastError() == ERROR_FILE_NOT_FOUND;
            break;
        case CREATED_FILE:
            SetFileAttributesA(s->path, FILE_ATTRIBUTE_NORMAL);
            ok = DeleteFileA(s->path) || GetLastError() == ERROR_FILE_NOT_FOUND;
            break;
        case REPLACED_FILE:
            aside_name(s->path, aside);
            SetFileAttributesA(s->path, FILE_ATTRIBUTE_NORMAL);
            DeleteFileA(s->path);
            ok = MoveFileA(aside, s->path);
            break;
        case CREATED_KEY:
            ok = RegDeleteKeyA(s->root, s->path) == ERROR_SUCCESS;
            break;
        case REGISTERED_DLL:
            ok = call_registration(s->path, "DllUnregisterServer");
            break;
        case SET_VALUE: {
            HKEY key;
            ok = RegOpenKeyExA(s->root, s->path, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS;
            if (ok) {
                ok = (s->had_value ? RegSetValueExA(key, s->name, 0, s->type, s->data, s->size)
                                   : RegDeleteValueA(key, s->name)) == ERROR_SUCCESS;
                RegCloseKey(key);
            }
            break;
        }
        }
        if (!ok) {
            complete = 0;
            if (strlen(stayed) + strlen(s->path) + 4 < sizeof stayed) {
                strcat(stayed, "\n");
                strcat(stayed, s->path);
            }
        }
        free(s->data);
    }
    if (!complete && strlen(failure) + strlen(stayed) + 40 < sizeof failure) {
        strcat(failure, "\n\nThese could not be put back:");
        strcat(failure, stayed);
    }
    return complete;
}

/* The install went through: the files that were moved aside go. */
static void commit(void) {
    size_t i;
    for (i = 0; i < journal_count; ++i) {
        if (journal[i].kind == REPLACED_FILE) {
            char aside[MAX_PATH + 32];
            aside_name(journal[i].path, aside);
            SetFileAttributesA(aside, FILE_ATTRIBUTE_NORMAL);
            if (!DeleteFileA(aside)) MoveFileExA(aside, NULL, MOVEFILE_DELAY_UNTIL_REBOOT);
        }
        free(journal[i].data);
    }
    journal_count = 0;
}

/* ---- files and directories ---- */

static int file_exists(const char *path) {
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

/* Makes path and the directories above it; each one made is journalled. */
static int make_directories(const char *path) {
    char partial[MAX_PATH];
    const char *p;
    for (p = path + 3; ; ++p) {
        if (*p == '\\' || *p == 0) {
            size_t n = (size_t)(p - path);
            DWORD attributes;
            memcpy(partial, path, n);
            partial[n] = 0;
            attributes = GetFileAttributesA(partial);
            if (attributes == INVALID_FILE_ATTRIBUTES) {
                if (!CreateDirectoryA(partial, NULL))
                    return fail("Couldn't create the directory %s (error %lu).", partial, GetLastError());
                if (!journal_add(CREATED_DIRECTORY, NULL, partial)) return fail("Out of memory.");
            } else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
                return fail("Couldn't create the directory %s: a file of that name is in the way.", partial);
            }
        }
        if (*p == 0) break;
    }
    return 1;
}

/* Copies a product file over target: an existing file is moved aside first (and put back when
 * the install is undone), so a file that another program holds stops the install here. */
static int install_file(const char *source, const char *target) {
    char aside[MAX_PATH + 32];
    if (file_exists(target)) {
        aside_name(target, aside);
        SetFileAttributesA(aside, FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(aside);
        if (!MoveFileA(target, aside))
            return fail("Couldn't replace %s (error %lu): is it in use?", target, GetLastError());
        if (!journal_add(REPLACED_FILE, NULL, target)) {
            MoveFileA(aside, target);
            return fail("Out of memory.");
        }
    } else if (!journal_add(CREATED_FILE, NULL, target)) {
        return fail("Out of memory.");
    }
    if (!CopyFileA(source, target, FALSE))
        return fail("Couldn't copy %s to %s (error %lu).", source, target, GetLastError());
    return 1;
}

/* The version and last-write time of the file that the install leaves at path. */
static int read_file_identity(const char *path, DWORD *version_ms, DWORD *version_ls, FILETIME *written) {
    DWORD handle = 0, size = GetFileVersionInfoSizeA((char *)path, &handle);
    HANDLE file;
    *version_ms = *version_ls = 0;
    if (size) {
        void *block = malloc(size);
        VS_FIXEDFILEINFO *fixed;
        UINT length = 0;
        if (block && GetFileVersionInfoA((char *)path, 0, size, block) &&
            VerQueryValueA(block, "\\", (void **)&fixed, &length) && length >= sizeof *fixed) {
            *version_ms = fixed->dwFileVersionMS;
            *version_ls = fixed->dwFileVersionLS;
        }
        free(block);
    }
    file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return fail("Couldn't read %s (error %lu).", path, GetLastError());
    if (!GetFileTime(file, NULL, NULL, written)) {
        CloseHandle(file);
        return fail("Couldn't read the time of %s (error %lu).", path, GetLastError());
    }
    CloseHandle(file);
    return 1;
}

/* ---- registry ---- */

/* Remembers the value as it is now, so that undoing puts it back or deletes it. */
static int journal_value(HKEY root, const char *key_path, const char *name) {
    HKEY key;
    step *s = journal_add(SET_VALUE, root, key_path);
    if (!s) return fail("Out of memory.");
    lstrcpynA(s->name, name, sizeof s->name);
    if (RegOpenKeyExA(root, key_path, 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
        DWORD size = 0;
        if (RegQueryValueExA(key, name, NULL, &s->type, NULL, &size) == ERROR_SUCCESS) {
            s->data = (BYTE *)malloc(size ? size : 1);
            s->size = size;
            /* Without its old data the value could only be deleted at the undo, not put back. */
            if (!s->data) {
                RegCloseKey(key);
                forget_last_step();
                return fail("Out of memory.");
            }
            s->had_value = RegQueryValueExA(key, name, NULL, &s->type, s->data, &s->size) == ERROR_SUCCESS;
        }
        RegCloseKey(key);
    }
    return 1;
}

/* Opens key_path under root, making the keys that are missing (each journalled). *created tells
 * whether the last one was made now. */
static int create_key(HKEY root, const char *key_path, HKEY *result, int *created) {
    char partial[512];
    const char *p;
    *created = 0;
    for (p = key_path; ; ++p) {
        if (*p == '\\' || *p == 0) {
            size_t n = (size_t)(p - key_path);
            HKEY key;
            DWORD disposition = 0;
            LONG status;
            memcpy(partial, key_path, n);
            partial[n] = 0;
            status = RegCreateKeyExA(root, partial, 0, NULL, 0, KEY_READ | KEY_WRITE, NULL, &key, &disposition);
            if (status != ERROR_SUCCESS)
                return fail("Couldn't write the registry key %s (error %ld).", partial, status);
            *created = disposition == REG_CREATED_NEW_KEY;
            if (*created && !journal_add(CREATED_KEY, root, partial)) {
                RegCloseKey(key);
                return fail("Out of memory.");
            }
            if (*p == 0) {
                *result = key;
                return 1;
            }
            RegCloseKey(key);
        }
    }
}

static const char *root_name(HKEY root) { return root == HKEY_LOCAL_MACHINE ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER"; }

/* Writes one value, journalled, and lists it for deletion. */
static int set_value(corvel_info *info, HKEY root, const char *key_path, const char *name, DWORD type, const void *data,
                     DWORD size) {
    HKEY key;
    LONG status;
    char full[600];
    if (!journal_value(root, key_path, name)) return 0;
    /* A write that fails changes nothing, so its step is dropped: the undo must not touch a value
     * that may be refused to it as well. */
    if ((status = RegOpenKeyExA(root, key_path, 0, KEY_SET_VALUE, &key)) != ERROR_SUCCESS) {
        forget_last_step();
        return fail("Couldn't write the registry key %s\\%s (error %ld).", root_name(root), key_path, status);
    }
    status = RegSetValueExA(key, name, 0, type, (const BYTE *)data, size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) {
        forget_last_step();
        return fail("Couldn't write the value %s of %s\\%s (error %ld).", name, root_name(root), key_path, status);
    }
    snprintf(full, sizeof full, "%s\\%s", root_name(root), key_path);
    if (info && corvel_add_value(info, full, name, 1) != CORVEL_OK) return fail("%s", corvel_info_error(info));
    return 1;
}

static int set_text(corvel_info *info, HKEY root, const char *key_path, const char *name, const char *text) {
    return set_value(info, root, key_path, name, REG_SZ, text, (DWORD)strlen(text) + 1);
}

static int set_number(corvel_info *info, HKEY root, const char *key_path, const char *name, DWORD number) {
    return set_value(info, root, key_path, name, REG_DWORD, &number, sizeof number);
}

/* Makes the product's key and lists it: for deletion when this install (or the earlier one, which
 * the merge keeps) made it, to be passed through when it was there before. */
static int product_key(corvel_info *info, HKEY root, const char *key_path) {
    HKEY key;
    int created;
    char full[600];
    if (!create_key(root, key_path, &key, &created)) return 0;
    RegCloseKey(key);
    snprintf(full, sizeof full, "%s\\%s", root_name(root), key_path);
    if (corvel_add_key(info, full, created ? 1 : 0) != CORVEL_OK) return fail("%s", corvel_info_error(info));
    return 1;
}

static int read_text_value(HKEY root, const char *key_path, const char *name, char *out, DWORD size) {
    HKEY key;
    DWORD type = 0;
    LONG status;
    out[0] = 0;
    if (RegOpenKeyExA(root, key_path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return 0;
    status = RegQueryValueExA(key, name, NULL, &type, (BYTE *)out, &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        out[0] = 0;
        return 0;
    }
    out[size ? size - 1 : 0] = 0;
    return 1;
}

/* ---- the uninstaller's name ---- */

/* Whether a delete or rename at the next start is pending on path: the Session Manager's list on
 * NT, wininit.ini's [Rename] section on the Windows 95 family (either may be in use). */
static int pending_at_restart(const char *path) {
    HKEY key;
    char short_path[MAX_PATH] = "";
    char ini[MAX_PATH + 16];
    FILE *file;
    GetShortPathNameA(path, short_path, sizeof short_path);
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, SESSION_MANAGER, 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
        DWORD size = 0, type = 0;
        int found = 0;
        if (RegQueryValueExA(key, "PendingFileRenameOperations", NULL, &type, NULL, &size) == ERROR_SUCCESS && size) {
            char *list = (char *)calloc(1, size + 2);
            if (list && RegQueryValueExA(key, "PendingFileRenameOperations", NULL, &type, (BYTE *)list, &size) ==
                            ERROR_SUCCESS) {
                const char *entry;
                /* Pairs of source and destination; an empty destination deletes. */
                for (entry = list; entry < list + size; entry += strlen(entry) + 1) {
                    const char *name = strncmp(entry, "\\??\\", 4) == 0 ? entry + 4 : entry;
                    if (*name == '!') ++name; /* a rename onto an existing file */
                    if (lstrcmpiA(name, path) == 0 || (short_path[0] && lstrcmpiA(name, short_path) == 0)) found = 1;
                }
            }
            free(list);
        }
        RegCloseKey(key);
        if (found) return 1;
    }
    snprintf(ini, sizeof ini, "%s\\wininit.ini", windows_dir);
    if ((file = fopen(ini, "rb")) != NULL) {
        char line[1024];
        int in_rename = 0, found = 0;
        while (fgets(line, sizeof line, file)) {
            char *end = line + strlen(line), *equals;
            while (end > line && (end[-1] == '\r' || end[-1] == '\n')) *--end = 0;
            if (line[0] == '[') {
                in_rename = lstrcmpiA(line, "[Rename]") == 0;
                continue;
            }
            if (!in_rename || !(equals = strchr(line, '='))) continue;
            *equals = 0;
            /* NUL=file deletes file; target=source renames source onto target. */
            if (lstrcmpiA(line, "NUL") == 0) {
                if (lstrcmpiA(equals + 1, path) == 0 || (short_path[0] && lstrcmpiA(equals + 1, short_path) == 0))
                    found = 1;
            } else if (lstrcmpiA(line, path) == 0 || (short_path[0] && lstrcmpiA(line, short_path) == 0)) {
                found = 1;
            }
        }
        fclose(file);
        if (found) return 1;
    }
    return 0;
}

/* The earlier install's uninstaller when the product is still registered, and the name the new
 * one goes under: that one, unless something is due to delete it at the next start. */
static void choose_uninstaller_path(void) {
    char command[MAX_PATH + 32];
    int n;
    existing_path[0] = 0;
    const char *directory = per_user ? app_dir : windows_dir;
    if (read_text_value(entry_root, UNINSTALL_KEY, "UninstallString", command, sizeof command)) {
        const char *start = command[0] == '"' ? command + 1 : command;
        const char *stop = command[0] == '"' ? strchr(start, '"') : strchr(start, ' ');
        size_t length = stop ? (size_t)(stop - start) : strlen(start);
        if (length < MAX_PATH) {
            memcpy(existing_path, start, length);
            existing_path[length] = 0;
            if (!file_exists(existing_path)) existing_path[0] = 0;
        }
    }
    if (existing_path[0] && !pending_at_restart(existing_path)) {
        strcpy(uninstaller_path, existing_path);
        return;
    }
    for (n = 1; n < 100; ++n) {
        if (n == 1)
            snprintf(uninstaller_path, sizeof uninstaller_path, "%s\\" PRODUCT " Uninstall.exe", directory);
        else
            snprintf(uninstaller_path, sizeof uninstaller_path, "%s\\" PRODUCT " Uninstall %d.exe", directory, n);
        if (!pending_at_restart(uninstaller_path) && (!file_exists(uninstaller_path) || n == 99)) return;
    }
}

/* ---- the install ---- */

static const char *const kProductFiles[] = {"sample.exe", "readme.txt", "data\\levels\\level1.dat",
                                            "data\\levels\\level2.dat"};

static int install_for_the_machine(corvel_info *info, const corvel_info *existing);
static int register_product(corvel_info *info, DWORD *total_bytes);

static int install(corvel_info *info, const corvel_info *existing, DWORD *total_bytes) {
    char source[MAX_PATH + 64], target[MAX_PATH + 64];
    size_t i;
    WIN32_FILE_ATTRIBUTE_DATA data;

    /* Directories, then the product's files. */
    if (!make_directories(app_dir)) return 0;
    for (i = 0; i < sizeof kProductFiles / sizeof *kProductFiles; ++i) {
        const char *slash;
        snprintf(source, sizeof source, "%s\\product\\%s", setup_dir, kProductFiles[i]);
        snprintf(target, sizeof target, "%s\\%s", app_dir, kProductFiles[i]);
        slash = strrchr(target, '\\');
        if (slash > target + strlen(app_dir)) {
            char parent[MAX_PATH + 64];
            memcpy(parent, target, (size_t)(slash - target));
            parent[slash - target] = 0;
            if (!make_directories(parent)) return 0;
        }
        if (!install_file(source, target)) return 0;
        if (corvel_add_file(info, target) != CORVEL_OK) return fail("%s", corvel_info_error(info));
        if (GetFileAttributesExA(target, GetFileExInfoStandard, &data)) *total_bytes += data.nFileSizeLow;
    }

    if (!per_user && !install_for_the_machine(info, existing)) return 0;

    /* The product's registry keys. */
    if (!product_key(info, HKEY_CURRENT_USER, "Software\\" PRODUCT) ||
        !product_key(info, HKEY_CURRENT_USER, "Software\\" PRODUCT "\\Settings") ||
        !set_number(info, HKEY_CURRENT_USER, "Software\\" PRODUCT "\\Settings", "Volume", 7) ||
        !set_text(info, HKEY_CURRENT_USER, "Software\\" PRODUCT "\\Settings", "Language", "en"))
        return 0;
    if (!per_user && (!product_key(info, HKEY_LOCAL_MACHINE, "Software\\" PRODUCT) ||
                      !set_text(info, HKEY_LOCAL_MACHINE, "Software\\" PRODUCT, "InstallDir", app_dir)))
        return 0;
    return register_product(info, total_bytes);
}

/* What only a per-machine install has: the shared DLL and the system file it replaces. */
static int install_for_the_machine(corvel_info *info, const corvel_info *existing) {
    char source[MAX_PATH + 64], shared[MAX_PATH + 64], system_file[MAX_PATH + 64];
    char backup_dir[MAX_PATH + 64], backup[MAX_PATH + 64], text[MAX_PATH + 64];
    int created;
    HKEY key;

    /* The shared DLL: its count goes up once per product, not once per install. */
    snprintf(shared, sizeof shared, "%s\\Corvel\\corvel-common.dll", common_dir);
    snprintf(text, sizeof text, "%s\\Corvel", common_dir);
    if (!make_directories(text)) return 0;
    snprintf(source, sizeof source, "%s\\product\\corvel-common.dll", setup_dir);
    if (!file_exists(shared)) {
        if (!install_file(source, shared)) return 0;
#ifdef SAMPLE_REGISTERS
        /* The install that puts the DLL in place registers it; the uninstaller's unregistration, or
         * the undo, removes that again. */
        if (!call_registration(shared, "DllRegisterServer"))
            return fail("Couldn't register %s: its DllRegisterServer failed.", shared);
        if (!journal_add(REGISTERED_DLL, NULL, shared)) {
            call_registration(shared, "DllUnregisterServer");
            return fail("Out of memory.");
        }
#endif
    }
    if (corvel_add_shared_file(info, shared) != CORVEL_OK) return fail("%s", corvel_info_error(info));
    if (!existing || !corvel_info_contains(existing, CORVEL_LIST_SHARED, shared)) {
        DWORD count = 0, size = sizeof count, type = 0;
        if (!create_key(HKEY_LOCAL_MACHINE, SHARED_DLLS, &key, &created)) return 0;
        if (RegQueryValueExA(key, shared, NULL, &type, (BYTE *)&count, &size) != ERROR_SUCCESS || type != REG_DWORD)
            count = 0;
        RegCloseKey(key);
        if (!set_value(NULL, HKEY_LOCAL_MACHINE, SHARED_DLLS, shared, REG_DWORD, &(DWORD){count + 1}, sizeof(DWORD)))
            return 0;
    }

    /* The system file it replaces: a backup copy of the system's own, once (a second install would
     * back up the product's own file), and the version and time of the file it leaves there. */
    snprintf(system_file, sizeof system_file, "%s\\sample-ctl.dll", system_dir);
    snprintf(source, sizeof source, "%s\\product\\sample-ctl.dll", setup_dir);
    if (existing && corvel_info_contains(existing, CORVEL_LIST_BACKUPS, system_file)) {
        /* A reinstall: the copy of the system's own stays where the first install put it, and the
         * record takes the version and time of the file that this install leaves. */
        DWORD ms, ls;
        FILETIME written;
        snprintf(backup, sizeof backup, "%s\\backup\\sample-ctl.dll", app_dir);
        if (!install_file(source, system_file) || !read_file_identity(system_file, &ms, &ls, &written)) return 0;
        if (corvel_add_backup(info, backup, system_file, ms, ls, written.dwHighDateTime, written.dwLowDateTime) !=
            CORVEL_OK)
            return fail("%s", corvel_info_error(info));
    } else if (file_exists(system_file)) {
        DWORD ms, ls;
        FILETIME written;
        snprintf(backup_dir, sizeof backup_dir, "%s\\backup", app_dir);
        snprintf(backup, sizeof backup, "%s\\sample-ctl.dll", backup_dir);
        if (!make_directories(backup_dir)) return 0;
        if (!journal_add(CREATED_FILE, NULL, backup)) return fail("Out of memory.");
        if (!CopyFileA(system_file, backup, FALSE))
            return fail("Couldn't copy %s to %s (error %lu).", system_file, backup, GetLastError());
        if (!install_file(source, system_file)) return 0;
        if (!read_file_identity(system_file, &ms, &ls, &written)) return 0;
        if (corvel_add_backup(info, backup, system_file, ms, ls, written.dwHighDateTime, written.dwLowDateTime) !=
            CORVEL_OK)
            return fail("%s", corvel_info_error(info));
    } else {
        /* No system file of that name: the product's own is a file of the product. */
        if (!install_file(source, system_file)) return 0;
        if (corvel_add_file(info, system_file) != CORVEL_OK) return fail("%s", corvel_info_error(info));
    }

    return 1;
}

static int holds_or_is_app_dir(const char *directory) {
    size_t n = strlen(directory);
    char prefix[MAX_PATH + 32];
    if (lstrcmpiA(directory, app_dir) == 0) return 1;
    if (n >= strlen(app_dir) || n >= sizeof prefix) return 0;
    memcpy(prefix, app_dir, n);
    prefix[n] = 0;
    return lstrcmpiA(prefix, directory) == 0 && app_dir[n] == '\\';
}

/* The entry in the system's list of installed programs, listed for removal with its values, and
 * the directories the install made. */
static int register_product(corvel_info *info, DWORD *total_bytes) {
    char text[MAX_PATH + 64];
    size_t i;

    /* Files in use when the user uninstalls go at the next restart; a deployment tool's silent run
     * also restores the saved system files and reports in the codes it reads. */
    snprintf(text, sizeof text, "\"%s\" /REBOOTOK", uninstaller_path);
    if (!product_key(info, entry_root, UNINSTALL_KEY) ||
        !set_text(info, entry_root, UNINSTALL_KEY, "DisplayName", PRODUCT) ||
        !set_text(info, entry_root, UNINSTALL_KEY, "DisplayVersion", PRODUCT_VERSION) ||
        !set_text(info, entry_root, UNINSTALL_KEY, "Publisher", PUBLISHER) ||
        !set_text(info, entry_root, UNINSTALL_KEY, "InstallLocation", app_dir) ||
        !set_number(info, entry_root, UNINSTALL_KEY, "NoModify", 1) ||
        !set_number(info, entry_root, UNINSTALL_KEY, "NoRepair", 1) ||
        !set_text(info, entry_root, UNINSTALL_KEY, "UninstallString", text))
        return 0;
    snprintf(text, sizeof text, "\"%s\" /SILENT /MSICODES /RESTORE /REBOOTOK", uninstaller_path);
    if (!set_text(info, entry_root, UNINSTALL_KEY, "QuietUninstallString", text)) return 0;
    snprintf(text, sizeof text, "%s\\sample.exe", app_dir);
    if (!set_text(info, entry_root, UNINSTALL_KEY, "DisplayIcon", text) ||
        !set_number(info, entry_root, UNINSTALL_KEY, "EstimatedSize", (*total_bytes + 1023) / 1024))
        return 0;

    /* The directories it made, newest first: a directory is always made after the one that holds
     * it, so each comes before its parent, which the uninstaller then finds empty. */
    for (i = journal_count; i > 0; --i) {
        /* A per-user uninstaller cannot have its own directory removed at the restart, nor the
         * directories that hold that one. */
        if (journal[i - 1].kind != CREATED_DIRECTORY || (per_user && holds_or_is_app_dir(journal[i - 1].path)))
            continue;
        if (corvel_add_directory(info, journal[i - 1].path) != CORVEL_OK) return fail("%s", corvel_info_error(info));
    }
    return 1;
}

static int is_ascii(const char *text) {
    for (; *text; ++text)
        if ((unsigned char)*text >= 0x80) return 0;
    return 1;
}

/* The code page the stub reads its payload in. The installer's texts are its own ANSI code page:
 * for a 64-bit stub they must be UTF-8, so a name outside ASCII is refused where they are not. */
static int take_stub_code_page(corvel_info *info) {
    char stub[MAX_PATH + 32];
    unsigned code_page;
    snprintf(stub, sizeof stub, "%s\\%s", setup_dir, per_user ? SAMPLE_USER_STUB : SAMPLE_STUB);
    code_page = corvel_stub_code_page(stub);
    if (code_page == 0) return 1;
    if (code_page == CORVEL_CODE_PAGE_UTF8 && GetACP() == CP_UTF8)
        return corvel_info_set_code_page(info, CORVEL_CODE_PAGE_UTF8) == CORVEL_OK || fail("%s", corvel_info_error(info));
    if (!is_ascii(app_dir))
        return fail("The directory %s holds characters outside ASCII, which this Windows cannot hand the 64-bit "
                    "uninstaller: choose a directory named in ASCII.", app_dir);
    return 1;
}

/* Writes the uninstaller, the union with the earlier one's information when there is one. */
static int write_uninstaller(corvel_info *info, const corvel_info *existing) {
    char stub[MAX_PATH + 32];
    corvel_result result;
    if (existing && (result = corvel_info_merge(info, existing)) != CORVEL_OK)
        return fail("Couldn't take over the earlier uninstaller's information: %s", corvel_info_error(info));
    snprintf(stub, sizeof stub, "%s\\%s", setup_dir, per_user ? SAMPLE_USER_STUB : SAMPLE_STUB);
    /* Journalled first: undoing a later failure removes it, or puts the earlier one back. */
    if (file_exists(uninstaller_path)) {
        char aside[MAX_PATH + 32];
        aside_name(uninstaller_path, aside);
        DeleteFileA(aside);
        if (!CopyFileA(uninstaller_path, aside, FALSE))
            return fail("Couldn't keep a copy of %s (error %lu).", uninstaller_path, GetLastError());
        if (!journal_add(REPLACED_FILE, NULL, uninstaller_path)) return fail("Out of memory.");
    } else if (!journal_add(CREATED_FILE, NULL, uninstaller_path)) {
        return fail("Out of memory.");
    }
    if ((result = corvel_write_uninstaller(info, stub, uninstaller_path, NULL)) != CORVEL_OK)
        return fail("Couldn't write the uninstaller: %s", corvel_info_error(info));
    return 1;
}

/* Whether a file of the product, or its directory, waits for deletion at the next start: files
 * installed now would then be deleted by it. */
static int product_waits_for_restart(void) {
    char path[MAX_PATH + 64];
    size_t i;
    if (pending_at_restart(app_dir)) return 1;
    for (i = 0; i < sizeof kProductFiles / sizeof kProductFiles[0]; ++i) {
        snprintf(path, sizeof path, "%s\\%s", app_dir, kProductFiles[i]);
        if (pending_at_restart(path)) return 1;
    }
    return 0;
}

static void report(const char *text, UINT icon) {
    if (!silent) MessageBoxA(NULL, text, PRODUCT " Setup", MB_OK | icon);
}

static int parse_command_line(void) {
    const char *p = GetCommandLineA();
    char program_files[MAX_PATH];
    /* Skip the program's own name. */
    if (*p == '"') {
        p = strchr(p + 1, '"');
        p = p ? p + 1 : "";
    } else {
        while (*p && *p != ' ' && *p != '\t') ++p;
    }
    app_dir[0] = 0;
    for (;;) {
        const char *start, *stop;
        char word[MAX_PATH];
        size_t n;
        while (*p == ' ' || *p == '\t') ++p;
        if (!*p) break;
        if (*p == '"') {
            start = p + 1;
            stop = strchr(start, '"');
            if (!stop) stop = start + strlen(start);
            p = *stop ? stop + 1 : stop;
        } else {
            start = p;
            while (*p && *p != ' ' && *p != '\t') ++p;
            stop = p;
            /* An unquoted directory may hold blanks: the rest of the line. */
            if (*start != '/') {
                stop = start + strlen(start);
                while (stop > start && (stop[-1] == ' ' || stop[-1] == '\t')) --stop;
                p = start + strlen(start);
            }
        }
        n = (size_t)(stop - start);
        if (n >= sizeof word) return 0;
        memcpy(word, start, n);
        word[n] = 0;
        if (lstrcmpiA(word, "/SILENT") == 0) silent = 1;
        else if (lstrcmpiA(word, "/USER") == 0) per_user = 1;
        else if (word[0] == '/' || app_dir[0]) return 0;
        else strcpy(app_dir, word);
    }
    if (per_user) entry_root = HKEY_CURRENT_USER;
    if (!app_dir[0] && per_user) {
        char folder[MAX_PATH];
        DWORD n = GetEnvironmentVariableA("LOCALAPPDATA", folder, sizeof folder);
        if (n == 0 || n >= sizeof folder) n = GetEnvironmentVariableA("APPDATA", folder, sizeof folder);
        if (n == 0 || n >= sizeof folder) return 0;
        snprintf(app_dir, sizeof app_dir, "%s\\Programs\\" PRODUCT, folder);
    }
    if (!app_dir[0]) {
        if (!read_text_value(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir",
                             program_files, sizeof program_files))
            snprintf(program_files, sizeof program_files, "%.2s\\Program Files", windows_dir);
        snprintf(app_dir, sizeof app_dir, "%s\\" PRODUCT, program_files);
    }
    /* A full path without a trailing backslash. */
    {
        char full[MAX_PATH];
        char *name;
        DWORD n = GetFullPathNameA(app_dir, sizeof full, full, &name);
        if (n == 0 || n >= sizeof full || strlen(full) < 4) return 0;
        if (full[strlen(full) - 1] == '\\') full[strlen(full) - 1] = 0;
        strcpy(app_dir, full);
    }
    return 1;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command_line, int show) {
    corvel_info *info = NULL, *existing = NULL;
    char *slash, error[512], message[2600];
    DWORD total_bytes = 0;
    int ok;
    (void)instance;
    (void)previous;
    (void)command_line;
    (void)show;

    GetWindowsDirectoryA(windows_dir, sizeof windows_dir);
    GetSystemDirectoryA(system_dir, sizeof system_dir);
    if (!parse_command_line()) {
        report("usage: setup.exe [/SILENT] [/USER] [DIRECTORY]", MB_ICONERROR);
        return 2;
    }
    if (!read_text_value(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", "CommonFilesDir",
                         common_dir, sizeof common_dir))
        snprintf(common_dir, sizeof common_dir, "%.2s\\Program Files\\Common Files", windows_dir);
    GetModuleFileNameA(NULL, setup_dir, sizeof setup_dir);
    if ((slash = strrchr(setup_dir, '\\')) != NULL) *slash = 0;

    if (product_waits_for_restart()) {
        report("Files of an earlier installation of " PRODUCT " will be deleted when Windows restarts. Restart "
               "Windows, then run the setup again. Nothing has been changed.", MB_ICONERROR);
        return 1;
    }
    choose_uninstaller_path();
    /* An earlier install's uninstaller that cannot be read is replaced by this one's alone. */
    if (existing_path[0] && corvel_info_read_uninstaller(&existing, existing_path, error, sizeof error) != CORVEL_OK)
        existing = NULL;
    if (existing && strcmp(corvel_info_product_name(existing), PRODUCT) != 0) {
        corvel_info_free(existing);
        existing = NULL;
    }

    if (corvel_info_create(&info, PRODUCT) != CORVEL_OK) {
        report("Out of memory.", MB_ICONERROR);
        return 1;
    }
    if (!take_stub_code_page(info)) {
        corvel_info_free(existing);
        corvel_info_free(info);
        snprintf(message, sizeof message, "The installation of " PRODUCT " failed:\n\n%s\n\nNothing has been changed.",
                 failure);
        report(message, MB_ICONERROR);
        return 1;
    }
    ok = install(info, existing, &total_bytes) && write_uninstaller(info, existing);
    corvel_info_free(existing);
    corvel_info_free(info);
    if (ok) {
        commit();
        snprintf(message, sizeof message, PRODUCT " has been installed in %s.", app_dir);
        report(message, MB_ICONINFORMATION);
        return 0;
    }
    ok = undo_all();
    snprintf(message, sizeof message, "The installation of " PRODUCT " failed:\n\n%s\n\n%s", failure,
             ok ? "Everything it had done has been undone." : "");
    report(message, MB_ICONERROR);
    return ok ? 1 : 3;
}
