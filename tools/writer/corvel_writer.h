/* The installer's interface to the Corvel Uninstaller: builds a product's uninstallation
 * information entry by entry and writes the product's uninstaller from the uninstaller stub.
 *
 * Plain C99: compile the .c files of tools/writer (with the repository's top directory on the include path, for
 * info/format.h) into the installer with any C compiler.
 * Every text is 8-bit ANSI in the target machine's code page, as the uninstaller reads it.
 *
 *   corvel_info *info;
 *   if (corvel_info_create(&info, "Corvel Sample") != CORVEL_OK) ...
 *   corvel_add_file(info, "C:\\Program Files\\Corvel Sample\\sample.exe");
 *   corvel_add_directory(info, "C:\\Program Files\\Corvel Sample");
 *   corvel_add_key(info, "HKEY_CURRENT_USER\\Software\\Corvel Sample", 1);
 *   if (corvel_write_uninstaller(info, stub, "C:\\...\\uninst.exe", NULL) != CORVEL_OK)
 *       show(corvel_info_error(info));
 *   corvel_info_free(info);
 *
 * Every function that can fail returns a corvel_result; corvel_result_text() gives a short text
 * for the code and corvel_info_error() the full sentence of the last failure on that object,
 * naming the entry and what is wrong with it. A refused entry leaves the information as it was.
 * The calls that read an object (those that take it const) change nothing in it: several threads
 * may read one object at once, while no thread changes it. */
#ifndef CORVEL_WRITER_H
#define CORVEL_WRITER_H

#include <stddef.h>
#include <stdint.h>

#include "tools/writer/pe_image.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum corvel_result {
    CORVEL_OK = 0,
    CORVEL_ERR_ARGUMENT = 1,        /* a null pointer, or an index or list that does not exist */
    CORVEL_ERR_MEMORY = 2,          /* out of memory */
    CORVEL_ERR_TEXT = 3,            /* a path or name the uninstaller would read differently */
    CORVEL_ERR_KEY = 4,             /* a key path without a root, with an empty name, or too deep */
    CORVEL_ERR_FLAG_CONFLICT = 5,   /* a key listed again with another delete flag */
    CORVEL_ERR_STUB = 6,            /* the uninstaller stub cannot be read */
    CORVEL_ERR_EXISTING = 7,        /* an existing uninstaller cannot be read */
    CORVEL_ERR_EXISTING_INFO = 8,   /* its information is missing or damaged */
    CORVEL_ERR_OTHER_PRODUCT = 9,   /* merge: the existing uninstaller is another product's */
    CORVEL_ERR_TOO_LARGE = 10,      /* a script longer than the uninstaller reads (0x7FFFFFFF bytes), or an
                                       uninstaller that would pass 4 GB */
    CORVEL_ERR_WRITE = 11,          /* the output cannot be written (missing directory, no room) */
    CORVEL_ERR_REPLACE = 12,        /* written beside the output, but the output cannot be replaced */
    CORVEL_ERR_SIGNATURE = 13       /* a signed stub whose signature cannot be kept in the form asked */
} corvel_result;

/* The lists of the information. CORVEL_LIST_BACKUPS items are the backup records' target paths. */
typedef enum corvel_list {
    CORVEL_LIST_SHARED = 0,
    CORVEL_LIST_BACKUPS = 1,
    CORVEL_LIST_FILES = 2,
    CORVEL_LIST_DIRECTORIES = 3
} corvel_list;

typedef struct corvel_info corvel_info;

/* The step and base bytes of the two scramble layers. Any values are valid. */
typedef struct corvel_layer_keys {
    uint8_t inner_step, inner_base, outer_step, outer_base;
} corvel_layer_keys;

const char *corvel_result_text(corvel_result result);

/* A new, empty information for product_name (no CR LF). *out is NULL on failure. */
corvel_result corvel_info_create(corvel_info **out, const char *product_name);
/* The end user's ANSI code page that the texts are in (1252 until told): in the double-byte code
 * pages 932, 936, 949 and 950 the second byte of a character may be 0x5C, which then separates no
 * key names. */
corvel_result corvel_info_set_code_page(corvel_info *info, unsigned code_page);
/* The code page a stub reads its texts in (stub_code_page.c). A 64-bit stub's manifest makes UTF-8
 * the process code page from Windows 10 1903 on, and its payload is UTF-8, always: texts in an
 * ANSI code page would stop matching after an upgrade past 1903, and a file not found counts as
 * removed. corvel_stub_code_page gives CORVEL_CODE_PAGE_UTF8 for a 64-bit stub where this machine
 * runs it in UTF-8 (corvel_system_runs_stubs_in_utf8: Windows 10 1903 or later from RtlGetVersion,
 * or not Windows), CORVEL_CODE_PAGE_ASCII_ONLY for a 64-bit stub on an older Windows (an installer
 * then refuses texts outside ASCII, or writes them in an ANSI code page knowing that an upgrade
 * loses them), and 0 for a 32-bit stub or a file it cannot read (texts in the end user's ANSI code
 * page). The installer gives the result to corvel_info_set_code_page and its texts in that form;
 * the write itself does not convert or check them. */
#define CORVEL_CODE_PAGE_UTF8 65001u
#define CORVEL_CODE_PAGE_ASCII_ONLY 20127u
unsigned corvel_stub_code_page(const char *stub_path);
int corvel_system_runs_stubs_in_utf8(void);
/* True for the first byte of a double-byte character of the code page. */
int corvel_is_lead_byte(unsigned code_page, unsigned char byte);
void corvel_info_free(corvel_info *info);
/* Kept for installers written against earlier versions, where it had info keep the caller's own
 * texts: info copies every text it is given, so this call changes nothing and the caller's texts
 * may change or go at once. CORVEL_ERR_ARGUMENT for a null info, else CORVEL_OK. */
corvel_result corvel_info_borrow_list_texts(corvel_info *info);
/* Room for count entries in list, so that adding them does not grow it step by step; an
 * installer that knows how many files it installs says so before it adds them. */
corvel_result corvel_info_reserve(corvel_info *info, corvel_list list, size_t count);
/* The sentence of the last failure on info, or "" when there was none. Valid until the next call. */
const char *corvel_info_error(const corvel_info *info);

/* The program the uninstaller runs before it removes anything (exit code 0 cancels). code NULL or
 * "" (or "100", "101") names no program. */
corvel_result corvel_set_pre_uninstall(corvel_info *info, const char *code, const char *program);

/* List entries. An entry already listed, compared ignoring the letter case of A-Z, is not added
 * again (and answers CORVEL_OK). Lines may hold no CR LF and may not end in a section name such as
 * "Files:", which the uninstaller would take for a section header. */
corvel_result corvel_add_shared_file(corvel_info *info, const char *path);
corvel_result corvel_add_file(corvel_info *info, const char *path);
/* Directories are removed in the order listed: list a directory after everything inside it. */
corvel_result corvel_add_directory(corvel_info *info, const char *path);
/* A backup copy of target_path kept at backup_path (neither holds a TAB), restored only while the
 * file at target_path still has the version and the last-write time given here: those of the
 * file that the installer leaves there. A second record for the same target is not added. */
corvel_result corvel_add_backup(corvel_info *info, const char *backup_path, const char *target_path,
                                uint32_t file_version_ms, uint32_t file_version_ls,
                                uint32_t write_time_high, uint32_t write_time_low);

/* Registry. key_path begins with a root, HKEY_CLASSES_ROOT, HKEY_CURRENT_USER,
 * HKEY_LOCAL_MACHINE or HKEY_USERS (or HKCR, HKCU, HKLM, HKU), then key names separated by
 * single backslashes, at most 512 deep. Keys on the way down that no call lists are only passed
 * through (left in place). delete_flag non-zero: the key is deleted once it has no subkeys left.
 * Listing a key again with another flag is a conflict. */
corvel_result corvel_add_key(corvel_info *info, const char *key_path, uint32_t delete_flag);
/* A value of key_path (a root alone names the root's own values); name "" is the unnamed value.
 * delete_flag 1 deletes it; any other number leaves it. */
corvel_result corvel_add_value(corvel_info *info, const char *key_path, const char *value_name,
                               uint32_t delete_flag);

/* Reading. */
size_t corvel_info_count(const corvel_info *info, corvel_list list);
const char *corvel_info_item(const corvel_info *info, corvel_list list, size_t index);
/* 1 when the list holds path, compared ignoring the letter case of A-Z; 0 otherwise. */
int corvel_info_contains(const corvel_info *info, corvel_list list, const char *path);
/* The index of the entry that path is in the list, compared so; (size_t)-1 when it is none. */
size_t corvel_info_find(const corvel_info *info, corvel_list list, const char *path);
const char *corvel_info_product_name(const corvel_info *info);

/* The information of an existing product uninstaller, read as the uninstaller reads it: both
 * layers intact, the five sections once each in their order, a complete registry tree. On
 * failure *out is NULL and, when error is not NULL, the sentence is copied there (at most
 * error_size bytes with its NUL). */
corvel_result corvel_info_read_uninstaller(corvel_info **out, const char *path, char *error, size_t error_size);
/* The same from the uninstaller's bytes in memory. */
corvel_result corvel_info_read_uninstaller_bytes(corvel_info **out, const unsigned char *bytes, size_t size,
                                                 char *error, size_t error_size);

/* Makes info the union of existing and info: existing's entries first, in their order, then
 * info's entries that existing does not list (ignoring the letter case of A-Z). A target that both
 * back up keeps existing's backup copy (it holds the original) with info's version and write time
 * (those of the file the newer install left there); a different copy that info names is listed
 * among the files, so that the uninstaller removes it. A directory that only info lists goes
 * before the first listed directory that contains it, so that it is removed first. Keys that
 * both list keep existing's flag. info's header line stays. Refused when the product names differ. */
corvel_result corvel_info_merge(corvel_info *info, const corvel_info *existing);

/* The script: header line, the five sections, the registry tree. *script is freed with
 * corvel_free. */
corvel_result corvel_info_compose(const corvel_info *info, unsigned char **script, size_t *length);
void corvel_free(void *bytes);

/* Writes the product's uninstaller to output_path: the stub's bytes, the information wrapped in
 * both scramble layers, the payload's offset. keys NULL draws them at random. The output is
 * written to a new file beside it (OUTPUT.XXXXXXXX.new, a number drawn for the write, created
 * only where no file of that name exists and, on POSIX, never through a link) and then put in
 * its place, so that it is complete or untouched and no other file is written, moved or
 * deleted: MoveFileExA on Windows NT; on the 95 family the old output is renamed aside
 * (OUTPUT.XXXXXXXX.old), the new one renamed in, and the old one deleted only then, or put back
 * when the new one cannot go in; rename() on POSIX. A sharing violation (a scanner reading the
 * new file) is waited out for about a second. An output that is there already is replaced only
 * once the new bytes are on the disk. A failure leaves no file behind, but for an old output on
 * the 95 family that cannot be put back: then both stay, and the message names them. Messages
 * name the output and say why in words. The output's directory must exist: it is not made here.
 * A stub that already carries a payload has it replaced. A signed stub keeps its signature:
 * the payload goes inside the certificate table (pe_image.h), and a signature that cannot be
 * kept is refused with CORVEL_ERR_SIGNATURE. */
corvel_result corvel_write_uninstaller(corvel_info *info, const char *stub_path, const char *output_path,
                                       const corvel_layer_keys *keys);
/* The same with a script composed elsewhere, taken as it stands. error as for reading. */
corvel_result corvel_write_script(const char *stub_path, const unsigned char *script, size_t length,
                                  const char *output_path, const corvel_layer_keys *keys, char *error,
                                  size_t error_size);
/* Both with the form that a signed stub's payload takes (CORVEL_PE_FORM_AUTO above: inside the
 * signature when its structure allows, else in the table after it; CORVEL_PE_FORM_UNSIGNED drops
 * the signature), and where the payload went given back in *placed (may be NULL). */
corvel_result corvel_write_uninstaller_ex(corvel_info *info, const char *stub_path, const char *output_path,
                                          const corvel_layer_keys *keys, corvel_pe_form form, corvel_pe_place *placed);
corvel_result corvel_write_script_ex(const char *stub_path, const unsigned char *script, size_t length,
                                     const char *output_path, const corvel_layer_keys *keys, corvel_pe_form form,
                                     corvel_pe_place *placed, char *error, size_t error_size);

/* Step and base bytes drawn from the system's random source (or the clock). */
void corvel_draw_layer_keys(corvel_layer_keys *keys);

/* One scramble layer around content: body, step, base, eight check bytes; content_length + 10
 * bytes into out. */
void corvel_wrap_layer(const unsigned char *content, size_t content_length, uint8_t step, uint8_t base,
                       unsigned char *out);

#ifdef __cplusplus
}
#endif

#endif
