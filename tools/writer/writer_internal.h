/* What the writer's source files share: the information's in-memory form and small helpers.
 *
 *   writer_info.c     the information object: creation, the list entries and their checks, reading
 *   writer_lists.c    text lists that find an entry ignoring the letter case of A-Z
 *   writer_keys.c     the registry tree: key paths, keys and values
 *   writer_merge.c    the union with an existing uninstaller's information
 *   writer_compose.c  the script: header line, sections, registry tree
 *   writer_layers.c   the two scramble layers and the calls that write an uninstaller
 *   read_uninstaller.c, output_file.c, pe_image.c, script_reader.c: reading back, files, the stub */
#ifndef CORVEL_WRITER_INTERNAL_H
#define CORVEL_WRITER_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "tools/writer/corvel_writer.h"

/* ---- text lists (writer_lists.c) ---- */

/* What one pass over a text finds: its length, a hash of it with A-Z folded where they are
 * characters of their own, and whether it holds CR LF or a TAB anywhere, in the second byte of
 * a character too. */
typedef struct text_scan {
    size_t length;
    uint32_t hash;
    int line_end, tab;
} text_scan;

void corvel_scan_text(unsigned code_page, const char *text, text_scan *scan);

typedef struct list_slot {
    uint32_t hash;
    uint32_t index; /* item index + 1; 0: a free slot */
} list_slot;

/* The list's texts live in blocks of their own, freed with the list: one allocation for many
 * entries, which matters with the system's heap when a product has tens of thousands of files. */
typedef struct text_block {
    struct text_block *next;
    size_t used, size;
    char bytes[1];
} text_block;

typedef struct list_entry {
    const char *text; /* in the list's blocks */
    size_t length;
    uint32_t hash;
} list_entry;

/* A list of NUL-terminated texts with an index (open addressing, at most half full) that finds
 * an item ignoring A-Z case in the list's code page. Every entry is in the index. */
typedef struct text_list {
    list_entry *entries;
    text_block *blocks;
    size_t count, capacity;
    list_slot *slots;
    size_t slot_count;
    unsigned code_page;
} text_list;

void corvel_list_release(text_list *list);
/* Index of the first entry that text is, or (size_t)-1. */
size_t corvel_list_find(const text_list *list, const char *text);
size_t corvel_list_find_scanned(const text_list *list, const char *text, const text_scan *scan);
/* Appends a copy (also of a text listed already); 0 when out of memory. */
int corvel_list_append(text_list *list, const char *text);
int corvel_list_append_scanned(text_list *list, const char *text, const text_scan *scan);
/* Inserts a copy at index; 0 when out of memory. */
int corvel_list_insert(text_list *list, size_t index, const char *text);
/* Room for capacity entries without growing; 0 when it cannot be had. */
int corvel_list_make_room(text_list *list, size_t capacity);
/* The entries hashed and indexed again as code_page folds them; 0 when out of memory. */
int corvel_list_set_code_page(text_list *list, unsigned code_page);

char *corvel_copy_text(const char *text);
/* a and b the same, A-Z folded where they are characters of their own in the code page. */
int corvel_equal_folded(unsigned code_page, const char *a, const char *b);
/* The same of the first n bytes of a and b. */
int corvel_equal_folded_prefix(unsigned code_page, const char *a, const char *b, size_t n);

/* ---- the information (writer_info.c) ---- */

typedef struct backup_entry {
    char *backup_path;
    uint32_t version_ms, version_ls, time_high, time_low;
} backup_entry;

typedef struct reg_value {
    char *name;
    uint32_t flag;
} reg_value;

typedef struct reg_key {
    char *name;
    uint32_t flag;
    int listed; /* named by a call, not only passed through on the way down */
    reg_value *values;
    size_t value_count, value_capacity;
    struct reg_key *subkeys;
    size_t subkey_count, subkey_capacity;
} reg_key;

struct corvel_info {
    char *product_name;
    char *pre_code;
    char *pre_program;
    text_list lists[4];           /* shared, backup targets, files, directories */
    backup_entry *backups;        /* parallel to lists[CORVEL_LIST_BACKUPS] */
    size_t backup_capacity;
    reg_key roots[4];             /* HKCR, HKCU, HKLM, HKU: the roots' own values and subkeys */
    unsigned code_page;           /* the end user's ANSI code page: which bytes lead a character */
    int keeps_every_entry;        /* read from an uninstaller: every line stays, as it reads them */
    char error[1024];
};

/* Appends a record (copying its backup path) for target; 0 when out of memory. */
int corvel_append_backup(corvel_info *info, const char *target, const backup_entry *entry);

corvel_result corvel_fail(corvel_info *info, corvel_result result, const char *format, ...);
/* A short form of text for a message: at most 300 bytes, "..." in the middle when longer. */
const char *corvel_shorten(const char *text, char *buffer);

/* ---- registry keys (writer_keys.c) ---- */

void corvel_key_release(reg_key *key);
reg_key *corvel_key_child(unsigned code_page, reg_key *parent, const char *name, int create);
reg_key *corvel_key_new_child(reg_key *parent, const char *name);
int corvel_key_add_value(reg_key *key, const char *name, uint32_t flag);
reg_value *corvel_key_find_value(unsigned code_page, reg_key *key, const char *name);

/* ---- the script (writer_compose.c) ---- */

/* The script's length in bytes, counted without composing it. */
uint64_t corvel_script_length(const corvel_info *info);
/* The script into at, which holds corvel_script_length(info) bytes. */
void corvel_put_script(const corvel_info *info, unsigned char *at);

/* ---- files (output_file.c) ---- */

/* The whole file into a malloc'd buffer. */
corvel_result corvel_read_file(const char *path, unsigned char **bytes, size_t *length, corvel_result failure,
                               char *error, size_t error_size);
/* What builds the payload where the output holds it: fill writes the payload's bytes at payload. */
typedef struct corvel_payload_source {
    void (*fill)(const struct corvel_payload_source *source, unsigned char *payload);
} corvel_payload_source;

/* The stub with a payload of payload_length bytes placed on it (pe_image.h) and its offset last,
 * written beside output_path and then put in its place. */
corvel_result corvel_attach_and_write(const char *stub_path, const corvel_payload_source *source,
                                      size_t payload_length, const char *output_path, corvel_pe_form form,
                                      corvel_pe_place *placed, char *error, size_t error_size);

#endif
