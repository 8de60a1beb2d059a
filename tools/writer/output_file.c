/* Files: reading the stub and an existing uninstaller, and writing the product's uninstaller so
 * that it is complete or untouched.
 *
 * The output is written whole to a file of its own beside it, OUTPUT.XXXXXXXX.new with a number
 * drawn for the write, created only if no file of that name exists (and, on POSIX, without
 * following a link), so that nothing planted there and no input is ever written to, moved or
 * deleted. Then it is put in the output's place:
 * - Windows NT: MoveFileExA with MOVEFILE_REPLACE_EXISTING replaces the output in one step.
 * - Windows 95 family, which has no working MoveFileExA: the old output is renamed aside to
 *   OUTPUT.XXXXXXXX.old, the new file is renamed to OUTPUT, and only then is the old one deleted;
 *   when the new one cannot be moved in, the old one is put back. A crash between the renames
 *   leaves the old and the new uninstaller under those two names, never neither.
 * - POSIX: rename(), which replaces the output, or a link planted in its name, in one step.
 * A scanner that opens a file for a moment as it appears makes a rename fail with a sharing
 * violation on Windows: each rename and delete is tried again for about a second. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "info/format.h"
#include "tools/writer/writer_internal.h"

/* The whole output in one malloc'd buffer: the stub with the payload placed on it and the
 * payload's offset last. A GUI program for i386 or x64 goes through pe_image, which replaces a payload
 * it already carries and keeps a signature; any other unsigned file gets the payload appended
 * after all of its bytes. In each case the payload ends just before the offset: fill builds it
 * there, in the output itself. */
static corvel_result place_payload(const unsigned char *stub, size_t stub_length, size_t payload_length,
                                   const corvel_payload_source *source, corvel_pe_form form, unsigned char **out,
                                   size_t *out_length, corvel_pe_place *placed, char *error, size_t error_size) {
    corvel_pe_facts facts;
    corvel_pe_result pe;
    size_t needed = 0;
    unsigned char *payload;
    *out = NULL;
    *out_length = 0;
    if (placed) *placed = CORVEL_PE_PLACE_NONE;
    corvel_pe_examine(stub, stub_length, &facts);
    if (facts.kind != CORVEL_PE_OK && !facts.is_signed && form != CORVEL_PE_FORM_TABLE &&
        form != CORVEL_PE_FORM_ATTRIBUTE) {
        size_t total = stub_length + payload_length + CORVEL_OFFSET_BYTES;
        if (total < stub_length || total > 0xFFFFFFFFu) {
            if (error && error_size) snprintf(error, error_size, "the uninstaller and its information would pass 4 GB");
            return CORVEL_ERR_TOO_LARGE;
        }
        if (!(*out = (unsigned char *)malloc(total))) {
            if (error && error_size) snprintf(error, error_size, "out of memory");
            return CORVEL_ERR_MEMORY;
        }
        memcpy(*out, stub, stub_length);
        source->fill(source, *out + stub_length);
        (*out)[total - 4] = (unsigned char)stub_length;
        (*out)[total - 3] = (unsigned char)(stub_length >> 8);
        (*out)[total - 2] = (unsigned char)(stub_length >> 16);
        (*out)[total - 1] = (unsigned char)(stub_length >> 24);
        *out_length = total;
        if (placed) *placed = CORVEL_PE_PLACE_APPENDED;
        return CORVEL_OK;
    }
    pe = corvel_pe_place_payload(stub, stub_length, NULL, payload_length, form, NULL, 0, &needed, placed);
    if (pe == CORVEL_PE_BUFFER_TOO_SMALL) {
        if (!(*out = (unsigned char *)malloc(needed))) {
            if (error && error_size) snprintf(error, error_size, "out of memory");
            return CORVEL_ERR_MEMORY;
        }
        payload = *out + needed - CORVEL_OFFSET_BYTES - payload_length;
        source->fill(source, payload);
        pe = corvel_pe_place_payload(stub, stub_length, payload, payload_length, form, *out, needed, out_length,
                                     placed);
    }
    if (pe == CORVEL_PE_OK) return CORVEL_OK;
    free(*out);
    *out = NULL;
    *out_length = 0;
    if (pe == CORVEL_PE_TOO_LARGE) {
        if (error && error_size) snprintf(error, error_size, "the uninstaller and its information would pass 4 GB");
        return CORVEL_ERR_TOO_LARGE;
    }
    if (error && error_size)
        snprintf(error, error_size, "the stub's signature cannot be kept: %s%s", corvel_pe_result_text(pe),
                 pe == CORVEL_PE_SIGNATURE_FORM ? " (the table form can keep it)"
                 : facts.is_signed && pe != CORVEL_PE_NOT_SIGNED ? " (dropping the signature writes it unsigned)"
                                                                   : "");
    return CORVEL_ERR_SIGNATURE;
}

#ifdef _WIN32

/* The reason for a Windows error code in the system's words, without its line end and period. */
static const char *reason_in_words(DWORD code, char *text, size_t size) {
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, code, 0, text,
                             (DWORD)size, NULL);
    while (n && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ' || text[n - 1] == '.')) --n;
    if (n) text[n] = 0;
    else snprintf(text, size, "error %lu", (unsigned long)code);
    return text;
}

static int is_missing_directory(DWORD code) { return code == ERROR_PATH_NOT_FOUND; }

#else

static const char *reason_in_words(int code, char *text, size_t size) {
    snprintf(text, size, "%s", strerror(code));
    return text;
}

static int is_missing_directory(int code) { return code == ENOENT || code == ENOTDIR; }

#endif

static void say(char *error, size_t error_size, const char *what, const char *path, unsigned long code) {
    char shortened[310], reason[256];
    if (!error || !error_size) return;
#ifdef _WIN32
    reason_in_words((DWORD)code, reason, sizeof reason);
#else
    reason_in_words((int)code, reason, sizeof reason);
#endif
    snprintf(error, error_size, "%s %s: %s", what, corvel_shorten(path, shortened), reason);
}

/* A write whose output's directory is missing: the writer does not make it, since a directory
 * made here would be in none of the uninstaller's lists and stay after the uninstall. */
static void say_write_failed(char *error, size_t error_size, const char *output_path, unsigned long code) {
    char shortened[310];
    if (!is_missing_directory(code)) {
        say(error, error_size, "cannot write", output_path, code);
    } else if (error && error_size) {
        snprintf(error, error_size,
                 "cannot write %s: the directory does not exist (the uninstaller's directory is not made here: "
                 "the installer makes it and lists it, so that the uninstall removes it)",
                 corvel_shorten(output_path, shortened));
    }
}

/* OUTPUT.XXXXXXXX.new or .old: the output's name with a drawn number, in the output's directory
 * so that a rename moves it within one volume. */
static void name_beside(char *name, const char *output_path, uint32_t number, const char *suffix) {
    sprintf(name, "%s.%08lx%s", output_path, (unsigned long)number, suffix);
}

#define NAME_BESIDE_EXTRA 14 /* ".XXXXXXXX.new" and the NUL */
#define ATTEMPTS_AT_A_NEW_NAME 100

#ifdef _WIN32

corvel_result corvel_read_file(const char *path, unsigned char **bytes, size_t *length, corvel_result failure,
                               char *error, size_t error_size) {
    HANDLE file;
    DWORD size, high = 0, got = 0;
    *bytes = NULL;
    *length = 0;
    file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        say(error, error_size, "cannot read", path, GetLastError());
        return failure;
    }
    size = GetFileSize(file, &high);
    /* No uninstaller reaches 4 GiB (its payload's offset has 32 bits); without the high word such
     * a file would be read as its size less a multiple of 4 GiB. */
    if (high && size != INVALID_FILE_SIZE) {
        char shortened[310];
        if (error && error_size)
            snprintf(error, error_size, "cannot read %s: it holds 4 GiB or more", corvel_shorten(path, shortened));
        CloseHandle(file);
        return CORVEL_ERR_TOO_LARGE;
    }
    if (size == INVALID_FILE_SIZE || !(*bytes = (unsigned char *)malloc(size ? size : 1))) {
        say(error, error_size, "cannot read", path, size == INVALID_FILE_SIZE ? GetLastError() : ERROR_NOT_ENOUGH_MEMORY);
        CloseHandle(file);
        return size == INVALID_FILE_SIZE ? failure : CORVEL_ERR_MEMORY;
    }
    if (size && (!ReadFile(file, *bytes, size, &got, NULL) || got != size)) {
        say(error, error_size, "cannot read", path, GetLastError());
        CloseHandle(file);
        free(*bytes);
        *bytes = NULL;
        return failure;
    }
    CloseHandle(file);
    *length = size;
    return CORVEL_OK;
}

static uint32_t draw_number(void) {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return ((uint32_t)counter.LowPart ^ (GetCurrentProcessId() << 16) ^ GetTickCount()) * 2654435761u;
}

void corvel_draw_layer_keys(corvel_layer_keys *keys) {
    LARGE_INTEGER counter;
    uint32_t x;
    QueryPerformanceCounter(&counter);
    x = (uint32_t)counter.LowPart ^ (GetCurrentProcessId() << 16) ^ GetTickCount() ^ (uint32_t)(size_t)keys;
    x = x * 2654435761u + 0x9E3779B9u;
    keys->inner_step = (uint8_t)(x >> 24);
    keys->inner_base = (uint8_t)(x >> 16);
    keys->outer_step = (uint8_t)(x >> 8);
    keys->outer_base = (uint8_t)x;
}

/* A scanner lets go of a file it opened within milliseconds; an owner that holds it does not. */
#define SHARING_ATTEMPTS 50
#define SHARING_PAUSE_MS 20

static BOOL move_file(const char *from, const char *to) {
    int attempt;
    for (attempt = 1;; ++attempt) {
        if (MoveFileA(from, to)) return TRUE;
        if (GetLastError() != ERROR_SHARING_VIOLATION || attempt == SHARING_ATTEMPTS) return FALSE;
        Sleep(SHARING_PAUSE_MS);
    }
}

static void delete_file(const char *path) {
    int attempt;
    for (attempt = 1; !DeleteFileA(path) && GetLastError() == ERROR_SHARING_VIOLATION && attempt < SHARING_ATTEMPTS;
         ++attempt)
        Sleep(SHARING_PAUSE_MS);
}

typedef BOOL(WINAPI *MoveFileExFunction)(const char *, const char *, DWORD);

/* The 95 family: the old output aside, the new one in, the old one deleted; back on failure.
 * 1 when written is in place. When the old output cannot be put back, both files are left
 * where they are, and aside names where the old one is. */
static int replace_by_renames(const char *written, const char *output, char *aside, DWORD *code, int *old_put_back) {
    uint32_t number = draw_number();
    const DWORD attributes = GetFileAttributesA(output);
    int attempt;
    *old_put_back = 1;
    aside[0] = 0;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *code = ERROR_ACCESS_DENIED; /* as MoveFileExA says on NT; a directory is never moved aside */
        return 0;
    }
    for (attempt = 0; attempt < ATTEMPTS_AT_A_NEW_NAME; ++attempt) {
        name_beside(aside, output, number + (uint32_t)attempt * 0x9E3779B9u, ".old");
        if (move_file(output, aside)) break;
        *code = GetLastError();
        if (*code == ERROR_FILE_NOT_FOUND) { /* no output to replace (any more) */
            aside[0] = 0;
            break;
        }
        if (*code != ERROR_ALREADY_EXISTS && *code != ERROR_FILE_EXISTS) return 0;
    }
    if (attempt == ATTEMPTS_AT_A_NEW_NAME) return 0;
    if (move_file(written, output)) {
        if (aside[0]) delete_file(aside);
        return 1;
    }
    *code = GetLastError();
    if (aside[0] && !move_file(aside, output)) *old_put_back = 0;
    return 0;
}

/* Puts written in place of output; 0 with the error code when it cannot. */
static int replace_output(const char *written, const char *output, char *aside, DWORD *code, int *old_put_back) {
    /* GetVersion's top bit is set on the Windows 95 family, whose MoveFileExA only fails. */
    MoveFileExFunction move_ex = NULL;
    int attempt;
    *old_put_back = 1;
    if (!(GetVersion() & 0x80000000u))
        move_ex = (MoveFileExFunction)(void (*)(void))GetProcAddress(GetModuleHandleA("kernel32.dll"), "MoveFileExA");
    if (move_ex) {
        for (attempt = 1;; ++attempt) {
            if (move_ex(written, output, MOVEFILE_REPLACE_EXISTING)) return 1;
            *code = GetLastError();
            if (*code != ERROR_SHARING_VIOLATION || attempt == SHARING_ATTEMPTS) break;
            Sleep(SHARING_PAUSE_MS);
        }
        if (*code != ERROR_CALL_NOT_IMPLEMENTED) return 0;
    }
    return replace_by_renames(written, output, aside, code, old_put_back);
}

/* Creates OUTPUT.XXXXXXXX.new, a file that did not exist; its name is left in written. */
static HANDLE create_beside(const char *output_path, char *written, DWORD *code) {
    uint32_t number = draw_number();
    int attempt;
    for (attempt = 0; attempt < ATTEMPTS_AT_A_NEW_NAME; ++attempt) {
        HANDLE file;
        name_beside(written, output_path, number + (uint32_t)attempt * 0x9E3779B9u, ".new");
        /* Shared for reading: a scanner reads a file as it is written, whatever the writer allows. */
        file = CreateFileA(written, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
        if (file != INVALID_HANDLE_VALUE) return file;
        *code = GetLastError();
        if (*code != ERROR_FILE_EXISTS && *code != ERROR_ALREADY_EXISTS) break;
    }
    return INVALID_HANDLE_VALUE;
}

/* Writes bytes to a new file beside output_path and puts it in the output's place; on failure
 * the new file is gone and the output as it was. An output that is there already is replaced
 * only once the new bytes are on the disk, so that a power loss cannot leave one whose bytes
 * never got there in place of an uninstaller that worked; a new one is as safe as the product's
 * files that the installer has just written. */
static corvel_result write_in_place(const char *output_path, const char *stub_path, const unsigned char *bytes,
                                    size_t total, char *error, size_t error_size) {
    DWORD wrote = 0, code = 0;
    BOOL ok;
    int old_put_back;
    const int replacing = GetFileAttributesA(output_path) != INVALID_FILE_ATTRIBUTES;
    const size_t room = strlen(output_path) + NAME_BESIDE_EXTRA;
    char *written = (char *)malloc(2 * room), *aside = written + room;
    HANDLE file;
    (void)stub_path;
    if (!written) {
        if (error && error_size) snprintf(error, error_size, "out of memory");
        return CORVEL_ERR_MEMORY;
    }
    if ((file = create_beside(output_path, written, &code)) == INVALID_HANDLE_VALUE) {
        say_write_failed(error, error_size, output_path, code);
        free(written);
        return CORVEL_ERR_WRITE;
    }
    ok = WriteFile(file, bytes, (DWORD)total, &wrote, NULL) && wrote == total;
    if (!ok) code = GetLastError() ? GetLastError() : ERROR_DISK_FULL;
    ok = ok && (!replacing || FlushFileBuffers(file));
    if (!ok && !code) code = GetLastError();
    if (!CloseHandle(file) && ok) {
        ok = FALSE;
        code = GetLastError();
    }
    if (!ok) {
        say_write_failed(error, error_size, output_path, code);
        delete_file(written);
        free(written);
        return CORVEL_ERR_WRITE;
    }
    if (!replace_output(written, output_path, aside, &code, &old_put_back)) {
        say(error, error_size, "cannot put the new uninstaller in place of", output_path, code);
        if (old_put_back) {
            delete_file(written);
        } else if (error && error_size) {
            /* Neither is deleted: the old uninstaller is aside, the new one still beside. */
            size_t used = strlen(error);
            snprintf(error + used, error_size - used, "; the old uninstaller is now %s and the new one %s", aside,
                     written);
        }
        free(written);
        return CORVEL_ERR_REPLACE;
    }
    free(written);
    return CORVEL_OK;
}

#else

corvel_result corvel_read_file(const char *path, unsigned char **bytes, size_t *length, corvel_result failure,
                               char *error, size_t error_size) {
    FILE *file = fopen(path, "rb");
    size_t capacity = 65536, got;
    unsigned char *buffer;
    *bytes = NULL;
    *length = 0;
    if (!file) {
        say(error, error_size, "cannot read", path, (unsigned long)errno);
        return failure;
    }
    buffer = (unsigned char *)malloc(capacity);
    while (buffer && (got = fread(buffer + *length, 1, capacity - *length, file)) > 0) {
        *length += got;
        if (*length == capacity) {
            unsigned char *grown = (unsigned char *)realloc(buffer, capacity * 2);
            if (!grown) {
                free(buffer);
                buffer = NULL;
                break;
            }
            buffer = grown;
            capacity *= 2;
        }
    }
    if (!buffer || ferror(file)) {
        say(error, error_size, "cannot read", path, (unsigned long)(buffer ? errno : ENOMEM));
        free(buffer);
        fclose(file);
        *length = 0;
        return buffer ? failure : CORVEL_ERR_MEMORY;
    }
    fclose(file);
    *bytes = buffer;
    return CORVEL_OK;
}

static uint32_t draw_number(void) {
    unsigned char b[4];
    FILE *random = fopen("/dev/urandom", "rb");
    uint32_t x = (uint32_t)time(NULL) ^ ((uint32_t)getpid() << 16) ^ (uint32_t)clock();
    if (random) {
        if (fread(b, 1, 4, random) == 4) x ^= (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
        fclose(random);
    }
    return x;
}

void corvel_draw_layer_keys(corvel_layer_keys *keys) {
    uint32_t x = draw_number();
    keys->inner_step = (uint8_t)(x >> 24);
    keys->inner_base = (uint8_t)(x >> 16);
    keys->outer_step = (uint8_t)(x >> 8);
    keys->outer_base = (uint8_t)x;
}

static int write_all(int fd, const unsigned char *bytes, size_t n) {
    while (n) {
        ssize_t wrote = write(fd, bytes, n);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            if (wrote == 0) errno = ENOSPC;
            return 0;
        }
        bytes += wrote;
        n -= (size_t)wrote;
    }
    return 1;
}

/* Creates OUTPUT.XXXXXXXX.new, a file that did not exist and is no link; its name is left in
 * written. */
static int create_beside(const char *output_path, char *written) {
    uint32_t number = draw_number();
    int attempt, fd = -1;
    for (attempt = 0; attempt < ATTEMPTS_AT_A_NEW_NAME; ++attempt) {
        name_beside(written, output_path, number + (uint32_t)attempt * 0x9E3779B9u, ".new");
        fd = open(written, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) break;
    }
    return fd;
}

/* Writes bytes to a new file beside output_path, with the stub's permissions, and puts it in the
 * output's place; on failure the new file is gone and the output as it was. As on Windows, an
 * output that is there already is replaced only once the new bytes are on the disk. */
static corvel_result write_in_place(const char *output_path, const char *stub_path, const unsigned char *bytes,
                                    size_t total, char *error, size_t error_size) {
    struct stat info;
    int fd, ok, code = 0;
    const int replacing = access(output_path, F_OK) == 0;
    char *written = (char *)malloc(strlen(output_path) + NAME_BESIDE_EXTRA);
    if (!written) {
        if (error && error_size) snprintf(error, error_size, "out of memory");
        return CORVEL_ERR_MEMORY;
    }
    if (stat(stub_path, &info) != 0) info.st_mode = 0755;
    if ((fd = create_beside(output_path, written)) < 0) {
        say_write_failed(error, error_size, output_path, (unsigned long)errno);
        free(written);
        return CORVEL_ERR_WRITE;
    }
    ok = fchmod(fd, info.st_mode & 0777) == 0 && write_all(fd, bytes, total) && (!replacing || fsync(fd) == 0);
    if (!ok) code = errno;
    if (close(fd) != 0 && ok) {
        ok = 0;
        code = errno;
    }
    if (!ok) {
        say_write_failed(error, error_size, output_path, (unsigned long)code);
        unlink(written);
        free(written);
        return CORVEL_ERR_WRITE;
    }
    if (rename(written, output_path) != 0) {
        say(error, error_size, "cannot put the new uninstaller in place of", output_path, (unsigned long)errno);
        unlink(written);
        free(written);
        return CORVEL_ERR_REPLACE;
    }
    free(written);
    return CORVEL_OK;
}

#endif

corvel_result corvel_attach_and_write(const char *stub_path, const corvel_payload_source *source,
                                      size_t payload_length, const char *output_path, corvel_pe_form form,
                                      corvel_pe_place *placed, char *error, size_t error_size) {
    unsigned char *stub, *bytes;
    size_t stub_length, total;
    corvel_result result = corvel_read_file(stub_path, &stub, &stub_length, CORVEL_ERR_STUB, error, error_size);
    if (result != CORVEL_OK) return result;
    result = place_payload(stub, stub_length, payload_length, source, form, &bytes, &total, placed, error,
                           error_size);
    free(stub);
    if (result != CORVEL_OK) return result;
    result = write_in_place(output_path, stub_path, bytes, total, error, error_size);
    free(bytes);
    return result;
}
