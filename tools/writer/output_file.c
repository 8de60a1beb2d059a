/* Files: reading the stub and an existing uninstaller, and writing the product's uninstaller so
 * that it is complete or untouched.
 *
 * The output is written whole to OUTPUT.new beside it and then put in its place:
 * - Windows NT: MoveFileExA with MOVEFILE_REPLACE_EXISTING replaces it in one step.
 * - Windows 95 family, which has no working MoveFileExA: the old output is deleted, then
 *   OUTPUT.new is renamed. A crash between the two leaves no OUTPUT but the complete new file as
 *   OUTPUT.new; the next write replaces that file first.
 * - POSIX: rename(). */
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

static void say(char *error, size_t error_size, const char *format, const char *path, unsigned long code) {
    char shortened[310];
    if (error && error_size) snprintf(error, error_size, format, corvel_shorten(path, shortened), code);
}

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

corvel_result corvel_read_file(const char *path, unsigned char **bytes, size_t *length, corvel_result failure,
                               char *error, size_t error_size) {
    HANDLE file;
    DWORD size, got = 0;
    *bytes = NULL;
    *length = 0;
    file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        say(error, error_size, "cannot read %s (error %lu)", path, GetLastError());
        return failure;
    }
    size = GetFileSize(file, NULL);
    if (size == INVALID_FILE_SIZE || !(*bytes = (unsigned char *)malloc(size ? size : 1))) {
        say(error, error_size, "cannot read %s (error %lu)", path, size == INVALID_FILE_SIZE ? GetLastError() : 8);
        CloseHandle(file);
        return size == INVALID_FILE_SIZE ? failure : CORVEL_ERR_MEMORY;
    }
    if (size && (!ReadFile(file, *bytes, size, &got, NULL) || got != size)) {
        say(error, error_size, "cannot read %s (error %lu)", path, GetLastError());
        CloseHandle(file);
        free(*bytes);
        *bytes = NULL;
        return failure;
    }
    CloseHandle(file);
    *length = size;
    return CORVEL_OK;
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

typedef BOOL(WINAPI *MoveFileExFunction)(const char *, const char *, DWORD);

/* Puts the written file in place of the output; 0 with the error code when it cannot. */
static int replace_output(const char *written, const char *output, DWORD *code) {
    /* GetVersion's top bit is set on the Windows 95 family, whose MoveFileExA only fails. */
    MoveFileExFunction move_ex = NULL;
    if (!(GetVersion() & 0x80000000u))
        move_ex = (MoveFileExFunction)(void (*)(void))GetProcAddress(GetModuleHandleA("kernel32.dll"), "MoveFileExA");
    if (move_ex) {
        if (move_ex(written, output, MOVEFILE_REPLACE_EXISTING)) return 1;
        *code = GetLastError();
        if (*code != ERROR_CALL_NOT_IMPLEMENTED) return 0;
    }
    if (!DeleteFileA(output) && (*code = GetLastError()) != ERROR_FILE_NOT_FOUND) return 0;
    if (MoveFileA(written, output)) return 1;
    *code = GetLastError();
    return 0;
}

/* Writes bytes to written and puts that file in place of output_path; on failure written is gone.
 * An output that is there already is replaced only once the new bytes are on the disk, so that a
 * power loss cannot leave one whose bytes never got there in place of an uninstaller that
 * worked; a new one is as safe as the product's files that the installer has just written. */
static corvel_result write_in_place(const char *written, const char *output_path, const char *stub_path,
                                    const unsigned char *bytes, size_t total, char *error, size_t error_size) {
    DWORD wrote = 0, code = 0;
    BOOL ok;
    const int replacing = GetFileAttributesA(output_path) != INVALID_FILE_ATTRIBUTES;
    HANDLE file = CreateFileA(written, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    (void)stub_path;
    if (file == INVALID_HANDLE_VALUE) {
        say(error, error_size, "cannot write %s (error %lu)", written, GetLastError());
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
        say(error, error_size, "cannot write %s (error %lu)", written, code);
        DeleteFileA(written);
        return CORVEL_ERR_WRITE;
    }
    if (!replace_output(written, output_path, &code)) {
        say(error, error_size, "cannot put the new uninstaller in place of %s (error %lu)", output_path, code);
        DeleteFileA(written);
        return CORVEL_ERR_REPLACE;
    }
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
        say(error, error_size, "cannot read %s (errno %lu)", path, (unsigned long)errno);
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
        say(error, error_size, "cannot read %s (errno %lu)", path, (unsigned long)(buffer ? errno : ENOMEM));
        free(buffer);
        fclose(file);
        *length = 0;
        return buffer ? failure : CORVEL_ERR_MEMORY;
    }
    fclose(file);
    *bytes = buffer;
    return CORVEL_OK;
}

void corvel_draw_layer_keys(corvel_layer_keys *keys) {
    unsigned char b[4];
    FILE *random = fopen("/dev/urandom", "rb");
    uint32_t x = (uint32_t)time(NULL) ^ ((uint32_t)getpid() << 16) ^ (uint32_t)clock();
    if (random) {
        if (fread(b, 1, 4, random) == 4) x ^= (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
        fclose(random);
    }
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

/* Writes bytes to written, with the stub's permissions, and puts that file in place of
 * output_path; on failure written is gone. As on Windows, an output that is there already is
 * replaced only once the new bytes are on the disk. */
static corvel_result write_in_place(const char *written, const char *output_path, const char *stub_path,
                                    const unsigned char *bytes, size_t total, char *error, size_t error_size) {
    struct stat info;
    int fd, ok;
    const int replacing = access(output_path, F_OK) == 0;
    if (stat(stub_path, &info) != 0) info.st_mode = 0755;
    fd = open(written, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        say(error, error_size, "cannot write %s (errno %lu)", written, (unsigned long)errno);
        return CORVEL_ERR_WRITE;
    }
    ok = fchmod(fd, info.st_mode & 0777) == 0 && write_all(fd, bytes, total) && (!replacing || fsync(fd) == 0);
    if (close(fd) != 0) ok = 0;
    if (!ok) {
        say(error, error_size, "cannot write %s (errno %lu)", written, (unsigned long)errno);
        unlink(written);
        return CORVEL_ERR_WRITE;
    }
    if (rename(written, output_path) != 0) {
        say(error, error_size, "cannot put the new uninstaller in place of %s (errno %lu)", output_path,
            (unsigned long)errno);
        unlink(written);
        return CORVEL_ERR_REPLACE;
    }
    return CORVEL_OK;
}

#endif

corvel_result corvel_attach_and_write(const char *stub_path, const corvel_payload_source *source,
                                      size_t payload_length, const char *output_path, corvel_pe_form form,
                                      corvel_pe_place *placed, char *error, size_t error_size) {
    unsigned char *stub, *bytes;
    size_t stub_length, total;
    char *written;
    corvel_result result = corvel_read_file(stub_path, &stub, &stub_length, CORVEL_ERR_STUB, error, error_size);
    if (result != CORVEL_OK) return result;
    result = place_payload(stub, stub_length, payload_length, source, form, &bytes, &total, placed, error,
                           error_size);
    free(stub);
    if (result != CORVEL_OK) return result;
    if (!(written = (char *)malloc(strlen(output_path) + 5))) {
        free(bytes);
        if (error && error_size) snprintf(error, error_size, "out of memory");
        return CORVEL_ERR_MEMORY;
    }
    strcpy(written, output_path);
    strcat(written, ".new");
    result = write_in_place(written, output_path, stub_path, bytes, total, error, error_size);
    free(written);
    free(bytes);
    return result;
}
