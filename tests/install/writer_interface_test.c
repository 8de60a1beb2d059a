/* The installer's C interface from a small C program, as an installer built with any compiler
 * would call it: the script it composes, what it writes and reads back, the merge with an
 * existing uninstaller, every refusal with its code, leaving no file, entries whose NUL is the
 * last byte before a page that cannot be read, and the layers around scripts of every length.
 *
 *   writer_interface_test STUB SCRATCH_DIR     exit code 0 when every check holds */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "info/format.h"
#include "tools/writer/corvel_writer.h"
#include "tools/writer/writer_internal.h"

#ifdef _WIN32
#include <windows.h>
#define SEP "\\"
static int exists(const char *path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }
static void remove_file(const char *path) { DeleteFileA(path); }
static int make_directory(const char *path) { return CreateDirectoryA(path, NULL) != 0; }
static void remove_directory(const char *path) { RemoveDirectoryA(path); }
/* A page that can be read and written, and after it one that cannot be touched at all. */
static char *page_before_a_guard(void) {
    DWORD old;
    char *p = (char *)VirtualAlloc(NULL, 8192, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    return p && VirtualProtect(p + 4096, 4096, PAGE_NOACCESS, &old) ? p : NULL;
}
static void release_pages(char *p) { VirtualFree(p, 0, MEM_RELEASE); }
#else
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#define SEP "/"
static int exists(const char *path) { return access(path, F_OK) == 0; }
static void remove_file(const char *path) { unlink(path); }
static int make_directory(const char *path) { return mkdir(path, 0700) == 0; }
static void remove_directory(const char *path) { rmdir(path); }
static char *page_before_a_guard(void) {
    char *p = (char *)mmap(NULL, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p != MAP_FAILED && mprotect(p + 4096, 4096, PROT_NONE) == 0 ? p : NULL;
}
static void release_pages(char *p) { munmap(p, 8192); }
#endif

static int failures = 0;
#define CHECK(condition)                                                              \
    do {                                                                              \
        if (!(condition)) {                                                           \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                               \
        }                                                                             \
    } while (0)

static char stub[1024], scratch[1024];

static const char *in_scratch(const char *name) {
    static char paths[4][1100];
    static int next = 0;
    char *path = paths[next++ % 4];
    snprintf(path, sizeof paths[0], "%s" SEP "%s", scratch, name);
    return path;
}

static int same_bytes(const unsigned char *a, size_t na, const char *b, size_t nb) {
    return na == nb && memcmp(a, b, na) == 0;
}

static int composed_equals(const corvel_info *info, const char *expected, size_t length) {
    unsigned char *script;
    size_t n;
    int same;
    if (corvel_info_compose(info, &script, &n) != CORVEL_OK) return 0;
    same = same_bytes(script, n, expected, length);
    if (!same) fwrite(script, 1, n, stderr);
    corvel_free(script);
    return same;
}

/* The whole script of a small product, byte for byte. */
static void composes_the_script(void) {
    static const char expected[] =
        "Sample\0" "7\0" "C:\\p\\pre.exe\r\n"
        "Shared:\r\nC:\\common\\s.dll\r\n"
        "Backups:\r\nC:\\b\\old.dll\tC:\\windows\\system\\x.dll\t65536\t2\t30000000\t4294967295\r\n"
        "Files:\r\nC:\\p\\a.exe\r\nC:\\p\\b.txt\r\n"
        "Directories:\r\nC:\\p\r\n"
        "Registry:\r\n"
        /* HKCR: empty */
        "\0\0\0\0" "\0\0\0\0"
        /* HKCU: Software (passed through) > Sample (deleted) with value "v" deleted, "" kept */
        "\0\0\0\0" "\0\0\0\1"
        "\0\0\0\0" "Software\0" "\0\0\0\0" "\0\0\0\1"
        "\0\0\0\1" "Sample\0" "\0\0\0\2" "v\0" "\0\0\0\1" "\0" "\0\0\0\0" "\0\0\0\0"
        /* HKLM: one value of the root itself */
        "\0\0\0\1" "RootValue\0" "\0\0\0\1" "\0\0\0\0"
        /* HKU: empty */
        "\0\0\0\0" "\0\0\0\0";
    corvel_info *info;
    CHECK(corvel_info_create(&info, "Sample") == CORVEL_OK);
    CHECK(corvel_set_pre_uninstall(info, "7", "C:\\p\\pre.exe") == CORVEL_OK);
    CHECK(corvel_add_shared_file(info, "C:\\common\\s.dll") == CORVEL_OK);
    CHECK(corvel_add_backup(info, "C:\\b\\old.dll", "C:\\windows\\system\\x.dll", 65536, 2, 30000000, 0xFFFFFFFFu) ==
          CORVEL_OK);
    CHECK(corvel_add_file(info, "C:\\p\\a.exe") == CORVEL_OK);
    CHECK(corvel_add_file(info, "C:\\p\\b.txt") == CORVEL_OK);
    CHECK(corvel_add_file(info, "c:\\P\\A.EXE") == CORVEL_OK); /* already listed, ignoring case */
    CHECK(corvel_add_directory(info, "C:\\p") == CORVEL_OK);
    CHECK(corvel_add_value(info, "HKEY_CURRENT_USER\\Software\\Sample", "v", 1) == CORVEL_OK);
    CHECK(corvel_add_key(info, "HKCU\\Software\\Sample", 1) == CORVEL_OK);
    CHECK(corvel_add_value(info, "HKCU\\Software\\Sample", "", 0) == CORVEL_OK);
    CHECK(corvel_add_value(info, "HKLM", "RootValue", 1) == CORVEL_OK);
    CHECK(composed_equals(info, expected, sizeof expected - 1));
    corvel_info_free(info);
}

/* Each refusal: its code, a sentence naming the entry, the information unchanged; and the writes
 * that cannot happen leave no file. */
static void refuses_what_the_uninstaller_would_read_differently(void) {
    char deep[600 * 2 + 32];
    int i;
    corvel_info *info;
    unsigned char *before;
    size_t before_length;
    corvel_result got;
    const char *out = in_scratch("refused.exe");

    strcpy(deep, "HKCU");
    for (i = 0; i < 513; ++i) strcat(deep, "\\k");

    CHECK(corvel_info_create(&info, "Refusals") == CORVEL_OK);
    CHECK(corvel_add_key(info, "HKCU\\Software\\Refusals", 1) == CORVEL_OK);
    CHECK(corvel_info_compose(info, &before, &before_length) == CORVEL_OK);
    /* Each: the call, its code, a part of the sentence. */
#define REFUSAL(call, code, text)                                                        \
    do {                                                                                 \
        got = (call);                                                                    \
        if (got != (code) || !strstr(corvel_info_error(info), text)) {                   \
            fprintf(stderr, "%s gave %d: %s\n", #call, (int)got, corvel_info_error(info)); \
            ++failures;                                                                  \
        }                                                                                \
    } while (0)
    REFUSAL(corvel_add_file(info, "C:\\a\r\nb"), CORVEL_ERR_TEXT, "CR LF");
    REFUSAL(corvel_add_file(info, "C:\\x\\Files:"), CORVEL_ERR_TEXT, "section header");
    REFUSAL(corvel_add_directory(info, "C:\\Registry:"), CORVEL_ERR_TEXT, "Registry:");
    REFUSAL(corvel_add_shared_file(info, "x\r\n"), CORVEL_ERR_TEXT, "shared file");
    REFUSAL(corvel_add_backup(info, "C:\\b\tc", "C:\\t", 0, 0, 0, 0), CORVEL_ERR_TEXT, "TAB");
    REFUSAL(corvel_add_backup(info, "C:\\b", "C:\\t\r\n", 0, 0, 0, 0), CORVEL_ERR_TEXT, "backup target");
    REFUSAL(corvel_set_pre_uninstall(info, "1", "C:\\pre\r\n.exe"), CORVEL_ERR_TEXT, "pre-uninstall program");
    REFUSAL(corvel_set_pre_uninstall(info, "1", "C:\\Shared:"), CORVEL_ERR_TEXT, "section header");
    REFUSAL(corvel_add_key(info, "HKEY_NOWHERE\\x", 1), CORVEL_ERR_KEY, "must begin with");
    REFUSAL(corvel_add_key(info, "HKCU\\a\\\\b", 1), CORVEL_ERR_KEY, "empty key name");
    REFUSAL(corvel_add_key(info, deep, 1), CORVEL_ERR_KEY, "at most 512");
    REFUSAL(corvel_add_key(info, "HKLM", 1), CORVEL_ERR_KEY, "root key");
    REFUSAL(corvel_add_value(info, "HKXX\\y", "v", 1), CORVEL_ERR_KEY, "must begin with");
    REFUSAL(corvel_add_key(info, "hkcu\\SOFTWARE\\refusals", 0), CORVEL_ERR_FLAG_CONFLICT, "delete flag");
    REFUSAL(corvel_add_file(info, NULL), CORVEL_ERR_ARGUMENT, "no path");
    {
        unsigned char *after;
        size_t after_length;
        CHECK(corvel_info_compose(info, &after, &after_length) == CORVEL_OK);
        CHECK(after_length == before_length && memcmp(after, before, before_length) == 0);
        corvel_free(after);
    }
    corvel_free(before);
    {
        corvel_info *none = NULL;
        CHECK(corvel_info_create(&none, "Two\r\nlines") == CORVEL_ERR_TEXT && none == NULL);
        CHECK(corvel_info_create(NULL, "x") == CORVEL_ERR_ARGUMENT);
    }

    /* Writes that cannot happen. */
    remove_file(out);
    CHECK(corvel_write_uninstaller(info, in_scratch("no-such-stub.exe"), out, NULL) == CORVEL_ERR_STUB);
    CHECK(strstr(corvel_info_error(info), "no-such-stub.exe") != NULL);
    CHECK(!exists(out));
    {
        const char *missing = in_scratch("no such dir" SEP "uninst.exe");
        CHECK(corvel_write_uninstaller(info, stub, missing, NULL) == CORVEL_ERR_WRITE);
        CHECK(strstr(corvel_info_error(info), "no such dir" SEP "uninst.exe: the directory does not exist") != NULL);
        CHECK(!exists(in_scratch("no such dir")));
    }
    corvel_info_free(info);
}

static int file_equals(const char *path, const unsigned char *bytes, size_t length) {
    unsigned char *now;
    size_t n;
    int same;
    if (corvel_read_file(path, &now, &n, CORVEL_ERR_STUB, NULL, 0) != CORVEL_OK) return 0;
    same = same_bytes(now, n, (const char *)bytes, length);
    free(now);
    return same;
}

/* An input that bears the name the output was once written under beside itself, OUTPUT.new, is
 * never written to, moved or deleted: neither when the write succeeds nor when the output cannot
 * be replaced (a directory stands in its name). */
static void leaves_an_input_named_like_the_new_file_alone(void) {
    const char *input = in_scratch("beside.exe.new"), *output = in_scratch("beside.exe");
    unsigned char *stub_bytes;
    size_t stub_length;
    corvel_info *info;
    FILE *copy;
    int refused;
    CHECK(corvel_read_file(stub, &stub_bytes, &stub_length, CORVEL_ERR_STUB, NULL, 0) == CORVEL_OK);
    CHECK((copy = fopen(input, "wb")) != NULL);
    if (!copy) return;
    CHECK(fwrite(stub_bytes, 1, stub_length, copy) == stub_length);
    fclose(copy);
    CHECK(corvel_info_create(&info, "Beside") == CORVEL_OK);
    for (refused = 0; refused <= 1; ++refused) {
        if (refused) CHECK(make_directory(output));
        CHECK(corvel_write_uninstaller(info, input, output, NULL) == (refused ? CORVEL_ERR_REPLACE : CORVEL_OK));
        CHECK(file_equals(input, stub_bytes, stub_length));
        if (refused) {
            CHECK(strstr(corvel_info_error(info), "cannot put the new uninstaller in place of") != NULL);
            CHECK(strstr(corvel_info_error(info), ".new") == NULL);
            remove_directory(output);
        } else {
            remove_file(output);
        }
    }
    corvel_info_free(info);
    remove_file(input);
    free(stub_bytes);
}

static corvel_info *read_back(const char *path) {
    corvel_info *info = NULL;
    char error[512];
    corvel_result result = corvel_info_read_uninstaller(&info, path, error, sizeof error);
    if (result != CORVEL_OK) fprintf(stderr, "reading %s: %s\n", path, error);
    return info;
}

static void reads_back_what_it_wrote_and_refuses_damage(void) {
    corvel_info *info, *back;
    corvel_layer_keys keys = {0x3B, 0xA5, 0x71, 0x0E};
    const char *out = in_scratch("product.exe");
    char error[512];
    corvel_result result;
    CHECK(corvel_info_create(&info, "Read back") == CORVEL_OK);
    CHECK(corvel_add_file(info, "C:\\p\\a.exe") == CORVEL_OK);
    CHECK(corvel_add_backup(info, "C:\\b\\x.bak", "C:\\w\\x.dll", 1, 2, 3, 4) == CORVEL_OK);
    CHECK(corvel_add_key(info, "HKCU\\Software\\Read back", 1) == CORVEL_OK);
    CHECK(corvel_write_uninstaller(info, stub, out, &keys) == CORVEL_OK);
    CHECK(!exists(in_scratch("product.exe.new")));
    back = read_back(out);
    CHECK(back != NULL);
    if (back) {
        unsigned char *a = NULL, *b = NULL;
        size_t na = 0, nb = 0;
        CHECK(strcmp(corvel_info_product_name(back), "Read back") == 0);
        CHECK(corvel_info_compose(info, &a, &na) == CORVEL_OK && corvel_info_compose(back, &b, &nb) == CORVEL_OK);
        CHECK(na == nb && memcmp(a, b, na) == 0);
        corvel_free(a);
        corvel_free(b);
        corvel_info_free(back);
    }
    /* Replacing an earlier output works the same. */
    CHECK(corvel_write_uninstaller(info, stub, out, NULL) == CORVEL_OK);
    corvel_info_free(info);

    {
        /* One byte of the payload changed: the uninstaller would refuse it, and so does the reader. */
        FILE *file = fopen(out, "r+b");
        long size;
        int c;
        CHECK(file != NULL);
        if (file) {
            fseek(file, 0, SEEK_END);
            size = ftell(file);
            fseek(file, size - 30, SEEK_SET);
            c = fgetc(file);
            fseek(file, size - 30, SEEK_SET);
            fputc(c ^ 1, file);
            fclose(file);
        }
        back = NULL;
        result = corvel_info_read_uninstaller(&back, out, error, sizeof error);
        CHECK(result == CORVEL_ERR_EXISTING_INFO && back == NULL);
        CHECK(strstr(error, "fails its check") != NULL);
    }
    CHECK(corvel_info_read_uninstaller(&back, stub, error, sizeof error) == CORVEL_ERR_EXISTING_INFO);
    CHECK(corvel_info_read_uninstaller(&back, in_scratch("absent.exe"), error, sizeof error) == CORVEL_ERR_EXISTING);
}

/* Scripts that the uninstaller accepts or refuses at start-up, read back the same way: the five
 * headers once each in their order (a list's header in the header line counts), a complete
 * registry tree of non-empty key names, bytes after it passed over. */
static void reads_back_as_the_uninstaller_reads(void) {
#define LISTS "Shared:\r\nBackups:\r\nFiles:\r\nC:\\f\r\nDirectories:\r\nRegistry:\r\n"
#define ROOT "\0\0\0\0" "\0\0\0\0"
#define CASE(script, result, says) {script, sizeof script - 1, result, says}
    static const struct {
        const char *script;
        size_t length;
        corvel_result result;
        const char *says;
    } cases[] = {
        CASE("P\0\0\r\n" LISTS ROOT ROOT ROOT ROOT, CORVEL_OK, ""),
        CASE("P\0\0\r\n" LISTS, CORVEL_OK, ""),
        CASE("P\0\0\r\n" LISTS ROOT ROOT ROOT ROOT "xyz", CORVEL_OK, ""),
        CASE("P\0Files:\r\n" LISTS ROOT ROOT ROOT ROOT, CORVEL_ERR_EXISTING_INFO, "stands before"),
        CASE("P\0\0\r\nShared:\r\nBackups:\r\nFiles:\r\nDirectories:\r\nFiles:\r\nRegistry:\r\n", CORVEL_ERR_EXISTING_INFO,
             "stands twice"),
        CASE("P\0\0\r\nShared:\r\nFiles:\r\nBackups:\r\nDirectories:\r\nRegistry:\r\n", CORVEL_ERR_EXISTING_INFO,
             "stands before"),
        CASE("P\0\0\r\nShared:\r\nBackups:\r\nFiles:\r\nRegistry:\r\n", CORVEL_ERR_EXISTING_INFO, "lacks a section"),
        CASE("P\0\0\r\n" LISTS ROOT ROOT ROOT, CORVEL_ERR_EXISTING_INFO, "incomplete"),
        /* a key of an empty name, which would open its parent */
        CASE("P\0\0\r\n" LISTS "\0\0\0\0" "\0\0\0\1" "\0\0\0\1" "\0" ROOT ROOT ROOT ROOT, CORVEL_ERR_EXISTING_INFO,
             "incomplete"),
        /* seven values announced, one there */
        CASE("P\0\0\r\n" LISTS "\0\0\0\7" "a\0\0\0\0\1" ROOT ROOT ROOT, CORVEL_ERR_EXISTING_INFO, "incomplete"),
    };
    size_t i;
    const char *out = in_scratch("read-back.exe");
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        corvel_info *back = NULL;
        char error[512] = "";
        int failed_before = failures;
        CHECK(corvel_write_script(stub, (const unsigned char *)cases[i].script, cases[i].length, out, NULL, error,
                                  sizeof error) == CORVEL_OK);
        CHECK(corvel_info_read_uninstaller(&back, out, error, sizeof error) == cases[i].result);
        CHECK(strstr(error, cases[i].says) != NULL);
        CHECK((back != NULL) == (cases[i].result == CORVEL_OK));
        if (failures != failed_before) fprintf(stderr, "  in case %u: %s\n", (unsigned)i, error);
        corvel_info_free(back);
    }
    remove_file(out);
#undef CASE
#undef ROOT
#undef LISTS
}

/* The second install's backup of a target that the first backed up: the first copy holds the
 * original and stays, the record takes the version and time of the file the second install left,
 * and the second copy (of the first install's own file) becomes one of the product's files. */
static void merges_with_an_existing_uninstaller(void) {
    static const char expected[] =
        "Merged\0\0\r\n"
        "Shared:\r\nC:\\c\\s.dll\r\nC:\\c\\t.dll\r\n"
        "Backups:\r\nC:\\b\\first.bak\tC:\\w\\x.dll\t9\t8\t7\t6\r\nC:\\b\\y.bak\tC:\\w\\y.dll\t2\t2\t2\t2\r\n"
        "Files:\r\nC:\\p\\old.txt\r\nC:\\p\\both.txt\r\nC:\\p\\plugins\\new.dll\r\nC:\\b\\second.bak\r\n"
        "Directories:\r\nC:\\p\\bin\r\nC:\\p\\plugins\r\nC:\\p\r\n"
        "Registry:\r\n"
        "\0\0\0\0" "\0\0\0\0"
        "\0\0\0\0" "\0\0\0\1"
        "\0\0\0\0" "Software\0" "\0\0\0\0" "\0\0\0\1"
        "\0\0\0\1" "M\0" "\0\0\0\2" "a\0" "\0\0\0\1" "b\0" "\0\0\0\1" "\0\0\0\0"
        "\0\0\0\0" "\0\0\0\0"
        "\0\0\0\0" "\0\0\0\0";
    corvel_info *first, *second, *existing, *other;
    const char *out = in_scratch("merged.exe");
    CHECK(corvel_info_create(&first, "Merged") == CORVEL_OK);
    CHECK(corvel_add_shared_file(first, "C:\\c\\s.dll") == CORVEL_OK);
    CHECK(corvel_add_backup(first, "C:\\b\\first.bak", "C:\\w\\x.dll", 1, 1, 1, 1) == CORVEL_OK);
    CHECK(corvel_add_file(first, "C:\\p\\old.txt") == CORVEL_OK);
    CHECK(corvel_add_file(first, "C:\\p\\both.txt") == CORVEL_OK);
    CHECK(corvel_add_directory(first, "C:\\p\\bin") == CORVEL_OK);
    CHECK(corvel_add_directory(first, "C:\\p") == CORVEL_OK);
    CHECK(corvel_add_key(first, "HKCU\\Software\\M", 1) == CORVEL_OK);
    CHECK(corvel_add_value(first, "HKCU\\Software\\M", "a", 1) == CORVEL_OK);
    CHECK(corvel_write_uninstaller(first, stub, out, NULL) == CORVEL_OK);
    corvel_info_free(first);

    /* The second install: other letter case, a second backup of the same target (of the first
     * install's own file), a new directory inside a listed one. It still names an earlier call
     * that once had the information keep the caller's texts: every text is copied, so the
     * caller's buffer may change at once. */
    CHECK(corvel_info_create(&second, "Merged") == CORVEL_OK);
    CHECK(corvel_info_borrow_list_texts(second) == CORVEL_OK);
    CHECK(corvel_info_borrow_list_texts(NULL) == CORVEL_ERR_ARGUMENT);
    {
        char shared[16];
        strcpy(shared, "c:\\C\\S.DLL");
        CHECK(corvel_add_shared_file(second, shared) == CORVEL_OK);
        strcpy(shared, "C:\\c\\t.dll");
        CHECK(corvel_add_shared_file(second, shared) == CORVEL_OK);
        memset(shared, 'x', sizeof shared - 1);
    }
    CHECK(corvel_add_backup(second, "C:\\b\\second.bak", "c:\\W\\X.dll", 9, 8, 7, 6) == CORVEL_OK);
    CHECK(corvel_add_backup(second, "C:\\b\\y.bak", "C:\\w\\y.dll", 2, 2, 2, 2) == CORVEL_OK);
    CHECK(corvel_add_file(second, "C:\\P\\BOTH.TXT") == CORVEL_OK);
    CHECK(corvel_add_file(second, "C:\\p\\plugins\\new.dll") == CORVEL_OK);
    CHECK(corvel_add_directory(second, "C:\\p\\plugins") == CORVEL_OK);
    CHECK(corvel_add_directory(second, "C:\\P") == CORVEL_OK);
    CHECK(corvel_add_key(second, "hkcu\\software\\m", 0) == CORVEL_OK);
    CHECK(corvel_add_value(second, "HKCU\\Software\\M", "A", 0) == CORVEL_OK);
    CHECK(corvel_add_value(second, "HKCU\\Software\\M", "b", 1) == CORVEL_OK);
    existing = read_back(out);
    CHECK(existing != NULL);
    if (existing) {
        CHECK(corvel_info_contains(existing, CORVEL_LIST_SHARED, "C:\\C\\s.DLL"));
        CHECK(corvel_info_contains(existing, CORVEL_LIST_BACKUPS, "C:\\w\\x.dll"));
        CHECK(!corvel_info_contains(existing, CORVEL_LIST_FILES, "C:\\p\\plugins\\new.dll"));
        CHECK(corvel_info_merge(second, existing) == CORVEL_OK);
        CHECK(composed_equals(second, expected, sizeof expected - 1));

        CHECK(corvel_info_create(&other, "Another product") == CORVEL_OK);
        CHECK(corvel_info_merge(other, existing) == CORVEL_ERR_OTHER_PRODUCT);
        CHECK(strstr(corvel_info_error(other), "Another product") != NULL);
        corvel_info_free(other);
        corvel_info_free(existing);
    }
    corvel_info_free(second);
}

/* Room made ahead changes nothing of what is kept; room that cannot be had is refused, and the
 * information goes on as it was. */
static void reserves_room_ahead(void) {
    corvel_info *grown, *reserved;
    unsigned char *a = NULL, *b = NULL;
    size_t na = 0, nb = 0, i;
    char path[64];
    CHECK(corvel_info_create(&grown, "Room") == CORVEL_OK);
    CHECK(corvel_info_create(&reserved, "Room") == CORVEL_OK);
    CHECK(corvel_info_reserve(reserved, CORVEL_LIST_FILES, 3000) == CORVEL_OK);
    CHECK(corvel_info_reserve(reserved, CORVEL_LIST_FILES, 10) == CORVEL_OK); /* never shrinks */
    for (i = 0; i < 3000; ++i) {
        /* every third one the same as the one before, in other letters */
        snprintf(path, sizeof path, i % 3 == 2 ? "C:\\P\\FILE%lu.TXT" : "C:\\p\\file%lu.txt",
                 (unsigned long)(i - (i % 3 == 2)));
        CHECK(corvel_add_file(grown, path) == CORVEL_OK);
        CHECK(corvel_add_file(reserved, path) == CORVEL_OK);
    }
    CHECK(corvel_info_count(reserved, CORVEL_LIST_FILES) == 2000);
    /* The entry that a path is: file3 the third entry, FILE1000.TXT the one of file1000.txt. */
    CHECK(corvel_info_find(reserved, CORVEL_LIST_FILES, "c:\\p\\FILE3.txt") == 2);
    CHECK(corvel_info_find(reserved, CORVEL_LIST_FILES, "C:\\P\\FILE1000.TXT") == 667);
    CHECK(corvel_info_find(reserved, CORVEL_LIST_FILES, "C:\\p\\file2.txt") == (size_t)-1);
    CHECK(corvel_info_find(reserved, CORVEL_LIST_DIRECTORIES, "C:\\p\\file0.txt") == (size_t)-1);
    CHECK(corvel_info_compose(grown, &a, &na) == CORVEL_OK && corvel_info_compose(reserved, &b, &nb) == CORVEL_OK);
    CHECK(na == nb && a && b && memcmp(a, b, na) == 0);
    corvel_free(a);
    corvel_free(b);

    CHECK(corvel_info_reserve(reserved, CORVEL_LIST_DIRECTORIES, (size_t)-1) == CORVEL_ERR_MEMORY);
    CHECK(strstr(corvel_info_error(reserved), "directory") != NULL);
    CHECK(corvel_add_directory(reserved, "C:\\p") == CORVEL_OK);
    CHECK(corvel_info_contains(reserved, CORVEL_LIST_DIRECTORIES, "c:\\P"));
    CHECK(corvel_info_reserve(reserved, (corvel_list)4, 1) == CORVEL_ERR_ARGUMENT);
    CHECK(corvel_info_reserve(NULL, CORVEL_LIST_FILES, 1) == CORVEL_ERR_ARGUMENT);
    corvel_info_free(grown);
    corvel_info_free(reserved);
}

/* A-Z fold only where they are characters of their own: in a double-byte code page the second
 * byte of a character may be 'a' or 'A', and those are two characters. Listing, keys and values,
 * and a merge with an uninstaller read back all keep both paths apart. */
static void folds_only_single_byte_characters(void) {
    static const struct {
        unsigned code_page;
        const char *first, *second;
        size_t count;
    } cases[] = {
        {932, "C:\\p\\\x83" "a.txt", "C:\\p\\\x83" "A.txt", 2}, /* two katakana in Shift-JIS */
        {936, "C:\\p\\\xB0" "a.txt", "C:\\p\\\xB0" "A.txt", 2},
        {949, "C:\\p\\\xB0" "a.txt", "C:\\p\\\xB0" "A.txt", 2},
        {950, "C:\\p\\\xA4" "a.txt", "C:\\p\\\xA4" "A.txt", 2},
        {932, "C:\\p\\\x83" "ab.txt", "C:\\p\\\x83" "aB.txt", 1}, /* b stands alone after the pair */
        {932, "C:\\p\\\xB1" "a.txt", "C:\\p\\\xB1" "A.txt", 1}, /* a half-width kana: one byte */
        {1252, "C:\\p\\\x83" "a.txt", "C:\\p\\\x83" "A.txt", 1},
    };
    size_t i;
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        corvel_info *info, *existing, *merged;
        char first_key[64], second_key[64], directory[64];
        const char *out = in_scratch("folding.exe");
        int failed_before = failures;
        snprintf(first_key, sizeof first_key, "HKLM\\Software\\%s", cases[i].first + 5);
        snprintf(second_key, sizeof second_key, "HKLM\\Software\\%s", cases[i].second + 5);
        snprintf(directory, sizeof directory, "%s\\sub", cases[i].second);
        CHECK(corvel_info_create(&info, "Folding") == CORVEL_OK);
        CHECK(corvel_info_set_code_page(info, cases[i].code_page) == CORVEL_OK);
        CHECK(corvel_add_file(info, cases[i].first) == CORVEL_OK);
        CHECK(corvel_add_file(info, cases[i].second) == CORVEL_OK);
        CHECK(corvel_add_directory(info, cases[i].first) == CORVEL_OK);
        CHECK(corvel_add_key(info, first_key, 1) == CORVEL_OK);
        CHECK(corvel_add_key(info, second_key, 1) == CORVEL_OK);
        CHECK(corvel_add_value(info, "HKLM", cases[i].first + 5, 1) == CORVEL_OK);
        CHECK(corvel_add_value(info, "HKLM", cases[i].second + 5, 1) == CORVEL_OK);
        CHECK(corvel_info_count(info, CORVEL_LIST_FILES) == cases[i].count);
        CHECK(corvel_write_uninstaller(info, stub, out, NULL) == CORVEL_OK);
        corvel_info_free(info);

        /* The next install lists the second path again and a directory inside it. */
        CHECK(corvel_info_create(&merged, "Folding") == CORVEL_OK);
        CHECK(corvel_info_set_code_page(merged, cases[i].code_page) == CORVEL_OK);
        CHECK(corvel_add_file(merged, cases[i].second) == CORVEL_OK);
        CHECK(corvel_add_directory(merged, directory) == CORVEL_OK);
        existing = read_back(out);
        CHECK(existing != NULL);
        if (existing) {
            unsigned char *script;
            size_t length, k, names;
            CHECK(corvel_info_merge(merged, existing) == CORVEL_OK);
            CHECK(corvel_info_count(merged, CORVEL_LIST_FILES) == cases[i].count);
            /* Inside the listed directory only when the two spell one directory. */
            CHECK(strcmp(corvel_info_item(merged, CORVEL_LIST_DIRECTORIES, 0), cases[i].count == 1 ? directory
                                                                                                  : cases[i].first) == 0);
            CHECK(corvel_info_compose(merged, &script, &length) == CORVEL_OK);
            /* The registry tree holds each distinct name as a key and as a value, NUL-terminated
             * (the lists' lines end with CR LF). */
            for (k = 0, names = 0; k + strlen(cases[i].first + 5) < length; ++k)
                names += memcmp(script + k, cases[i].first + 5, strlen(cases[i].first + 5) + 1) == 0 ||
                         memcmp(script + k, cases[i].second + 5, strlen(cases[i].second + 5) + 1) == 0;
            CHECK(names == 2 * cases[i].count);
            corvel_free(script);
            corvel_info_free(existing);
        }
        corvel_info_free(merged);
        if (failures != failed_before) fprintf(stderr, "  in case %u\n", (unsigned)i);
    }
}

/* An entry's CR LF, TAB and letters in the other case found at every place of texts of many
 * lengths, the pair of bytes that differ as a and A do but are no letters told apart, and texts
 * whose NUL is the last byte before a page that cannot be read: nothing past the NUL is read. */
static void reads_entries_at_every_alignment(void) {
    char *page = page_before_a_guard();
    size_t shift, length, at;
    CHECK(page != NULL);
    if (!page) return;
    for (shift = 0; shift < 4; ++shift)
        for (length = 3; length <= 37; ++length)
            for (at = 0; at + 1 < length; ++at) {
                char lower[48], *text = lower + shift, other[48], *same = other + (shift + 1) % 4;
                char *last = page + 4096 - (length + 1);
                corvel_info *info;
                int failed_before = failures;
                size_t k;
                for (k = 0; k < length; ++k) text[k] = (char)('a' + k % 26);
                text[length] = 0;
                CHECK(corvel_info_create(&info, "Words") == CORVEL_OK);
                CHECK(corvel_add_file(info, text) == CORVEL_OK);
                memcpy(same, text, length + 1);
                same[at] = (char)(same[at] - 'a' + 'A');
                CHECK(corvel_add_file(info, same) == CORVEL_OK);
                CHECK(corvel_info_count(info, CORVEL_LIST_FILES) == 1);
                memcpy(last, text, length + 1);
                CHECK(corvel_info_contains(info, CORVEL_LIST_FILES, last));
                last[at] = '`';
                CHECK(corvel_add_directory(info, last) == CORVEL_OK);
                last[at] = '@';
                CHECK(corvel_add_directory(info, last) == CORVEL_OK);
                CHECK(corvel_info_count(info, CORVEL_LIST_DIRECTORIES) == 2);

                memcpy(same, text, length + 1);
                same[at] = '\t';
                CHECK(corvel_add_file(info, same) == CORVEL_OK);
                CHECK(corvel_add_backup(info, "C:\\b.bak", same, 0, 0, 0, 0) == CORVEL_ERR_TEXT);
                same[at] = '\n';
                same[at + 1] = '\r';
                CHECK(corvel_add_file(info, same) == CORVEL_OK);
                same[at] = '\r';
                same[at + 1] = '\n';
                memcpy(last, same, length + 1);
                CHECK(corvel_add_file(info, last) == CORVEL_ERR_TEXT);
                CHECK(corvel_add_file(info, same) == CORVEL_ERR_TEXT);
                corvel_info_free(info);
                if (failures != failed_before)
                    fprintf(stderr, "  at %u of %u bytes, shifted by %u\n", (unsigned)at, (unsigned)length, (unsigned)shift);
            }
    release_pages(page);
}

/* The written payload is the script in the inner layer in the outer one, byte for byte, for
 * scripts of every length around the layers' eight lanes. */
static void wraps_scripts_of_every_length_in_both_layers(void) {
    static const corvel_layer_keys keys[] = {{0x21, 0x7E, 0x10, 0xF5}, {0xFF, 0xFF, 0xFF, 0xFF}, {1, 0, 0xFF, 0x80}};
    static const size_t lengths[] = {0, 1, 7, 8, 9, 15, 16, 17, 23, 24, 25, 31, 32, 33, 255, 256, 257, 4099};
    static unsigned char script[4099], inner[4099 + 10], expected[4099 + 20], file[200000];
    const char *out = in_scratch("layers.exe");
    size_t i, k, n;
    for (i = 0; i < sizeof script; ++i) script[i] = (unsigned char)(i * 37 + 11);
    for (k = 0; k < sizeof keys / sizeof keys[0]; ++k)
        for (i = 0; i < sizeof lengths / sizeof lengths[0]; ++i) {
            const size_t length = lengths[i];
            char error[256];
            FILE *written;
            size_t size = 0, offset;
            int same;
            corvel_wrap_layer(script, length, keys[k].inner_step, keys[k].inner_base, inner);
            corvel_wrap_layer(inner, length + 10, keys[k].outer_step, keys[k].outer_base, expected);
            CHECK(corvel_write_script(stub, script, length, out, &keys[k], error, sizeof error) == CORVEL_OK);
            if ((written = fopen(out, "rb")) != NULL) {
                size = fread(file, 1, sizeof file, written);
                fclose(written);
            }
            CHECK(size > 4);
            if (size <= 4) continue;
            for (offset = 0, n = 0; n < 4; ++n) offset |= (size_t)file[size - 4 + n] << (8 * n);
            same = offset + length + 20 + 4 == size && memcmp(file + offset, expected, length + 20) == 0;
            CHECK(same);
            if (!same) fprintf(stderr, "  a script of %u bytes, keys %u\n", (unsigned)length, (unsigned)k);
        }
    remove_file(out);
}

/* Many entries listed again in other letters, a read in between, a new code page and a merge
 * all find each entry once, in the order first added. */
static void lists_each_entry_once(void) {
    corvel_info *info, *other;
    char path[64];
    unsigned long i;
    CHECK(corvel_info_create(&info, "Batches") == CORVEL_OK);
    for (i = 0; i < 10000; ++i) {
        /* from 5000 on, every other one is the file of 5000 before, in capitals */
        snprintf(path, sizeof path, i >= 5000 && i % 2 ? "C:\\P\\F%lu" : "C:\\p\\f%lu", i >= 5000 && i % 2 ? i - 5000 : i);
        CHECK(corvel_add_file(info, path) == CORVEL_OK);
        if (i == 7777) CHECK(corvel_info_count(info, CORVEL_LIST_FILES) == 7778 - 1389);
    }
    CHECK(corvel_info_set_code_page(info, 1250) == CORVEL_OK);
    CHECK(corvel_info_count(info, CORVEL_LIST_FILES) == 7500);
    CHECK(corvel_info_find(info, CORVEL_LIST_FILES, "c:\\p\\F4999") == 4999);
    CHECK(corvel_info_find(info, CORVEL_LIST_FILES, "c:\\p\\f5002") == 5001);
    CHECK(corvel_info_find(info, CORVEL_LIST_FILES, "c:\\p\\f5001") == (size_t)-1);
    CHECK(strcmp(corvel_info_item(info, CORVEL_LIST_FILES, 7499), "C:\\p\\f9998") == 0);

    CHECK(corvel_add_file(info, "C:\\p\\f1") == CORVEL_OK);
    CHECK(corvel_add_file(info, "C:\\p\\new") == CORVEL_OK);
    CHECK(corvel_info_create(&other, "Batches") == CORVEL_OK);
    CHECK(corvel_info_set_code_page(other, 1250) == CORVEL_OK);
    CHECK(corvel_add_file(other, "C:\\P\\NEW") == CORVEL_OK);
    CHECK(corvel_add_file(other, "C:\\p\\other") == CORVEL_OK);
    CHECK(corvel_add_file(other, "c:\\p\\f0") == CORVEL_OK);
    CHECK(corvel_info_merge(other, info) == CORVEL_OK);
    CHECK(corvel_info_count(other, CORVEL_LIST_FILES) == 7502);
    CHECK(corvel_info_find(other, CORVEL_LIST_FILES, "c:\\p\\new") == 7500);
    CHECK(corvel_info_find(other, CORVEL_LIST_FILES, "c:\\p\\other") == 7501);
    corvel_info_free(other);
    corvel_info_free(info);
}

/* The uninstaller refuses a script of more than CORVEL_MAX_SCRIPT_BYTES at start-up, so the
 * writer writes none: the length is refused before a byte of the script is read (the one byte
 * given here stands for 2 GB that are never read), and no output is left. */
static void refuses_a_script_longer_than_the_uninstaller_reads(void) {
    static const unsigned char script[1] = {0};
    const char *out = in_scratch("too-large.exe");
    char error[256];
    if (sizeof(size_t) < 4 || (size_t)CORVEL_MAX_SCRIPT_BYTES + 1 == 0) return;
    remove_file(out);
    CHECK(corvel_write_script(stub, script, (size_t)CORVEL_MAX_SCRIPT_BYTES + 1, out, NULL, error, sizeof error) ==
          CORVEL_ERR_TOO_LARGE);
    CHECK(strstr(error, "2147483648 bytes") != NULL);
    CHECK(strstr(corvel_result_text(CORVEL_ERR_TOO_LARGE), "2 GB") != NULL);
    CHECK(!exists(out));
    CHECK(corvel_write_script(stub, script, 1, out, NULL, error, sizeof error) == CORVEL_OK);
    remove_file(out);
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: writer_interface_test STUB SCRATCH_DIR\n");
        return 2;
    }
    snprintf(stub, sizeof stub, "%s", argv[1]);
    snprintf(scratch, sizeof scratch, "%s", argv[2]);
#ifdef _WIN32
    {
        char *p;
        for (p = scratch + 3; *p; ++p)
            if (*p == '\\') {
                *p = 0;
                CreateDirectoryA(scratch, NULL);
                *p = '\\';
            }
        CreateDirectoryA(scratch, NULL);
    }
#else
    {
        char command[1200];
        snprintf(command, sizeof command, "mkdir -p '%s'", scratch);
        if (system(command) != 0) return 2;
    }
#endif
    composes_the_script();
    refuses_what_the_uninstaller_would_read_differently();
    reads_back_what_it_wrote_and_refuses_damage();
    reads_back_as_the_uninstaller_reads();
    leaves_an_input_named_like_the_new_file_alone();
    merges_with_an_existing_uninstaller();
    folds_only_single_byte_characters();
    reserves_room_ahead();
    lists_each_entry_once();
    reads_entries_at_every_alignment();
    wraps_scripts_of_every_length_in_both_layers();
    refuses_a_script_longer_than_the_uninstaller_reads();
    if (failures) fprintf(stderr, "%d checks failed\n", failures);
    else printf("all checks hold\n");
    return failures ? 1 : 0;
}
