/* Building the information entry by entry, its checks, the script and the two layers. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "info/format.h"
#include "tools/writer/writer_internal.h"

static const char *const kRootLongNames[4] = {CORVEL_ROOT_CLASSES_ROOT, CORVEL_ROOT_CURRENT_USER,
                                              CORVEL_ROOT_LOCAL_MACHINE, CORVEL_ROOT_USERS};
static const char *const kRootShortNames[4] = {"HKCR", "HKCU", "HKLM", "HKU"};
static const char *const kSectionNames[CORVEL_SECTION_COUNT] = {
    CORVEL_SECTION_SHARED, CORVEL_SECTION_BACKUPS, CORVEL_SECTION_FILES, CORVEL_SECTION_DIRECTORIES,
    CORVEL_SECTION_REGISTRY};
static const char *const kListNames[4] = {"shared file", "backup", "file", "directory"};

const char *corvel_result_text(corvel_result result) {
    switch (result) {
    case CORVEL_OK: return "done";
    case CORVEL_ERR_ARGUMENT: return "invalid argument";
    case CORVEL_ERR_MEMORY: return "out of memory";
    case CORVEL_ERR_TEXT: return "a path or name that the uninstaller would read differently";
    case CORVEL_ERR_KEY: return "an invalid registry key path";
    case CORVEL_ERR_FLAG_CONFLICT: return "a registry key listed again with another delete flag";
    case CORVEL_ERR_STUB: return "the uninstaller stub cannot be read";
    case CORVEL_ERR_EXISTING: return "the existing uninstaller cannot be read";
    case CORVEL_ERR_EXISTING_INFO: return "the existing uninstaller's information is missing or damaged";
    case CORVEL_ERR_OTHER_PRODUCT: return "the existing uninstaller belongs to another product";
    case CORVEL_ERR_TOO_LARGE: return "the uninstaller would pass 4 GB";
    case CORVEL_ERR_WRITE: return "the uninstaller cannot be written";
    case CORVEL_ERR_REPLACE: return "the uninstaller cannot be put in place";
    case CORVEL_ERR_SIGNATURE: return "the stub's signature cannot be kept";
    }
    return "unknown result";
}

/* ---- small helpers ---- */

char *corvel_copy_text(const char *text) {
    size_t n = strlen(text) + 1;
    char *copy = (char *)malloc(n);
    if (copy) memcpy(copy, text, n);
    return copy;
}

static unsigned char fold(unsigned char c) { return c >= 'a' && c <= 'z' ? (unsigned char)(c - 32) : c; }

/* Bytes of text that make the character at text: 2 for a lead byte with its second, else 1. */
static size_t character_size(unsigned code_page, const unsigned char *text) {
    return corvel_is_lead_byte(code_page, text[0]) && text[1] ? 2 : 1;
}

/* The first n bytes of a and b, A-Z folded where they are characters of their own: the second
 * byte of a double-byte character stays as it is, "a" there is another character than "A". */
static int equal_folded_prefix(unsigned code_page, const unsigned char *a, const unsigned char *b, size_t n) {
    size_t i = 0;
    while (i < n) {
        size_t size = character_size(code_page, a + i);
        if (size == 2) {
            if (a[i] != b[i] || a[i + 1] != b[i + 1]) return 0;
        } else if (fold(a[i]) != fold(b[i])) {
            return 0;
        }
        i += size;
    }
    return 1;
}

int corvel_equal_folded(unsigned code_page, const char *a, const char *b) {
    size_t n = strlen(a);
    return strlen(b) == n && equal_folded_prefix(code_page, (const unsigned char *)a, (const unsigned char *)b, n);
}

/* FNV-1a over the folded bytes, then mixed so that the low bits, which pick the slot, depend on
 * every byte: paths of one product differ only in a few characters. */
static uint32_t hash_folded(unsigned code_page, const char *text) {
    uint32_t h = 2166136261u;
    const unsigned char *p = (const unsigned char *)text;
    while (*p) {
        if (character_size(code_page, p) == 2) {
            h = (h ^ p[0]) * 16777619u;
            h = (h ^ p[1]) * 16777619u;
            p += 2;
        } else {
            h = (h ^ fold(*p++)) * 16777619u;
        }
    }
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

const char *corvel_shorten(const char *text, char *buffer) {
    size_t n = strlen(text);
    if (n <= 300) return text;
    memcpy(buffer, text, 147);
    memcpy(buffer + 147, "...", 3);
    memcpy(buffer + 150, text + n - 150, 151);
    return buffer;
}

corvel_result corvel_fail(corvel_info *info, corvel_result result, const char *format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(info->error, sizeof info->error, format, args);
    va_end(args);
    return result;
}

/* ---- text lists ---- */

static void list_index(text_list *list, size_t index) {
    size_t mask = list->slot_count - 1, s = list->hashes[index] & mask;
    while (list->slots[s].index) s = (s + 1) & mask;
    list->slots[s].hash = list->hashes[index];
    list->slots[s].index = (uint32_t)index + 1;
}

static int list_rebuild_index(text_list *list, size_t slot_count) {
    size_t i;
    list_slot *slots = (list_slot *)calloc(slot_count, sizeof *slots);
    if (!slots) return 0;
    free(list->slots);
    list->slots = slots;
    list->slot_count = slot_count;
    for (i = 0; i < list->count; ++i) list_index(list, i);
    return 1;
}

static int list_reserve(text_list *list) {
    if (list->count == list->capacity) {
        size_t capacity = list->capacity ? list->capacity * 2 : 16;
        char **items = (char **)realloc(list->items, capacity * sizeof *items);
        uint32_t *hashes;
        if (!items) return 0;
        list->items = items;
        if (!(hashes = (uint32_t *)realloc(list->hashes, capacity * sizeof *hashes))) return 0;
        list->hashes = hashes;
        list->capacity = capacity;
    }
    if ((list->count + 1) * 2 > list->slot_count)
        return list_rebuild_index(list, list->slot_count ? list->slot_count * 2 : 32);
    return 1;
}

static char *list_copy_text(text_list *list, const char *text) {
    size_t n = strlen(text) + 1;
    text_block *block = list->blocks;
    char *copy;
    if (!block || block->size - block->used < n) {
        size_t size = n > 65536 ? n : 65536;
        if (!(block = (text_block *)malloc(sizeof *block + size))) return NULL;
        block->size = size;
        block->used = 0;
        block->next = list->blocks;
        list->blocks = block;
    }
    copy = block->bytes + block->used;
    memcpy(copy, text, n);
    block->used += n;
    return copy;
}

void corvel_list_release(text_list *list) {
    while (list->blocks) {
        text_block *next = list->blocks->next;
        free(list->blocks);
        list->blocks = next;
    }
    free(list->items);
    free(list->hashes);
    free(list->slots);
    memset(list, 0, sizeof *list);
}

static size_t list_find_hashed(const text_list *list, const char *text, uint32_t hash) {
    size_t mask, s;
    if (!list->slot_count) return (size_t)-1;
    mask = list->slot_count - 1;
    for (s = hash & mask; list->slots[s].index; s = (s + 1) & mask)
        if (list->slots[s].hash == hash &&
            corvel_equal_folded(list->code_page, list->items[list->slots[s].index - 1], text))
            return list->slots[s].index - 1;
    return (size_t)-1;
}

size_t corvel_list_find(const text_list *list, const char *text) {
    return list_find_hashed(list, text, hash_folded(list->code_page, text));
}

int corvel_list_append(text_list *list, const char *text) {
    char *copy;
    if (!list_reserve(list) || !(copy = list_copy_text(list, text))) return 0;
    list->hashes[list->count] = hash_folded(list->code_page, text);
    list->items[list->count++] = copy;
    list_index(list, list->count - 1);
    return 1;
}

int corvel_list_insert(text_list *list, size_t index, const char *text) {
    char *copy;
    if (!list_reserve(list) || !(copy = list_copy_text(list, text))) return 0;
    memmove(list->items + index + 1, list->items + index, (list->count - index) * sizeof *list->items);
    memmove(list->hashes + index + 1, list->hashes + index, (list->count - index) * sizeof *list->hashes);
    list->items[index] = copy;
    list->hashes[index] = hash_folded(list->code_page, text);
    list->count++;
    return list_rebuild_index(list, list->slot_count);
}

/* ---- registry keys ---- */

void corvel_key_release(reg_key *key) {
    size_t i;
    for (i = 0; i < key->value_count; ++i) free(key->values[i].name);
    for (i = 0; i < key->subkey_count; ++i) corvel_key_release(&key->subkeys[i]);
    free(key->values);
    free(key->subkeys);
    free(key->name);
    memset(key, 0, sizeof *key);
}

reg_key *corvel_key_child(unsigned code_page, reg_key *parent, const char *name, int create) {
    size_t i;
    for (i = 0; i < parent->subkey_count; ++i)
        if (corvel_equal_folded(code_page, parent->subkeys[i].name, name)) return &parent->subkeys[i];
    return create ? corvel_key_new_child(parent, name) : NULL;
}

reg_key *corvel_key_new_child(reg_key *parent, const char *name) {
    reg_key *child;
    if (parent->subkey_count == parent->subkey_capacity) {
        size_t capacity = parent->subkey_capacity ? parent->subkey_capacity * 2 : 4;
        reg_key *keys = (reg_key *)realloc(parent->subkeys, capacity * sizeof *keys);
        if (!keys) return NULL;
        parent->subkeys = keys;
        parent->subkey_capacity = capacity;
    }
    child = &parent->subkeys[parent->subkey_count];
    memset(child, 0, sizeof *child);
    if (!(child->name = corvel_copy_text(name))) return NULL;
    parent->subkey_count++;
    return child;
}

reg_value *corvel_key_find_value(unsigned code_page, reg_key *key, const char *name) {
    size_t i;
    for (i = 0; i < key->value_count; ++i)
        if (corvel_equal_folded(code_page, key->values[i].name, name)) return &key->values[i];
    return NULL;
}

int corvel_key_add_value(reg_key *key, const char *name, uint32_t flag) {
    reg_value *value;
    if (key->value_count == key->value_capacity) {
        size_t capacity = key->value_capacity ? key->value_capacity * 2 : 4;
        reg_value *values = (reg_value *)realloc(key->values, capacity * sizeof *values);
        if (!values) return 0;
        key->values = values;
        key->value_capacity = capacity;
    }
    value = &key->values[key->value_count];
    if (!(value->name = corvel_copy_text(name))) return 0;
    value->flag = flag;
    key->value_count++;
    return 1;
}

/* ---- the information object ---- */

static int has_line_end(const char *text) { return strstr(text, CORVEL_LINE_END) != NULL; }

/* The reader finds its sections by "Name:" CR LF; a line that ends in a section's name, followed
 * by the writer's CR LF, would read as that header. */
static const char *section_name_at_end(const char *text) {
    size_t i, n = strlen(text);
    for (i = 0; i < CORVEL_SECTION_COUNT; ++i) {
        size_t m = strlen(kSectionNames[i]);
        if (n >= m && memcmp(text + n - m, kSectionNames[i], m) == 0) return kSectionNames[i];
    }
    return NULL;
}

static corvel_result check_header_field(corvel_info *info, const char *field, const char *text) {
    char shortened[310];
    if (has_line_end(text))
        return corvel_fail(info, CORVEL_ERR_TEXT, "%s \"%s\": contains CR LF, which would end the header line", field,
                           corvel_shorten(text, shortened));
    return CORVEL_OK;
}

static corvel_result check_line(corvel_info *info, const char *what, const char *text, int is_record_field) {
    char shortened[310];
    const char *section;
    if (has_line_end(text))
        return corvel_fail(info, CORVEL_ERR_TEXT, "%s \"%s\": contains CR LF, which would end the line", what,
                           corvel_shorten(text, shortened));
    if (is_record_field && strchr(text, '\t'))
        return corvel_fail(info, CORVEL_ERR_TEXT, "%s \"%s\": contains a TAB, which separates the record's fields",
                           what, corvel_shorten(text, shortened));
    if (!is_record_field && (section = section_name_at_end(text)) != NULL)
        return corvel_fail(info, CORVEL_ERR_TEXT,
                           "%s \"%s\": ends with \"%s\", which the uninstaller would take for a section header", what,
                           corvel_shorten(text, shortened), section);
    return CORVEL_OK;
}

corvel_result corvel_info_create(corvel_info **out, const char *product_name) {
    corvel_info *info;
    if (!out) return CORVEL_ERR_ARGUMENT;
    *out = NULL;
    if (!product_name) return CORVEL_ERR_ARGUMENT;
    if (has_line_end(product_name)) return CORVEL_ERR_TEXT;
    info = (corvel_info *)calloc(1, sizeof *info);
    if (!info) return CORVEL_ERR_MEMORY;
    corvel_info_set_code_page(info, 1252);
    info->product_name = corvel_copy_text(product_name);
    info->pre_code = corvel_copy_text("");
    info->pre_program = corvel_copy_text("");
    if (!info->product_name || !info->pre_code || !info->pre_program) {
        corvel_info_free(info);
        return CORVEL_ERR_MEMORY;
    }
    *out = info;
    return CORVEL_OK;
}

void corvel_info_free(corvel_info *info) {
    int i;
    size_t k;
    if (!info) return;
    for (k = 0; k < info->lists[CORVEL_LIST_BACKUPS].count; ++k) free(info->backups[k].backup_path);
    free(info->backups);
    for (i = 0; i < 4; ++i) {
        corvel_list_release(&info->lists[i]);
        corvel_key_release(&info->roots[i]);
    }
    free(info->product_name);
    free(info->pre_code);
    free(info->pre_program);
    free(info);
}

const char *corvel_info_error(const corvel_info *info) { return info ? info->error : ""; }
const char *corvel_info_product_name(const corvel_info *info) { return info ? info->product_name : ""; }

corvel_result corvel_set_pre_uninstall(corvel_info *info, const char *code, const char *program) {
    corvel_result result;
    char *c, *p;
    char shortened[310];
    const char *section;
    if (!info) return CORVEL_ERR_ARGUMENT;
    info->error[0] = 0;
    if (!code) code = "";
    if (!program) program = "";
    if ((result = check_header_field(info, "pre-uninstall code", code)) != CORVEL_OK ||
        (result = check_header_field(info, "pre-uninstall program", program)) != CORVEL_OK)
        return result;
    /* The program ends the header line, and the line is followed by the first section header. */
    if ((section = section_name_at_end(program)) != NULL)
        return corvel_fail(info, CORVEL_ERR_TEXT,
                           "pre-uninstall program \"%s\": ends with \"%s\", which the uninstaller would take for a "
                           "section header",
                           corvel_shorten(program, shortened), section);
    c = corvel_copy_text(code);
    p = corvel_copy_text(program);
    if (!c || !p) {
        free(c);
        free(p);
        return corvel_fail(info, CORVEL_ERR_MEMORY, "out of memory");
    }
    free(info->pre_code);
    free(info->pre_program);
    info->pre_code = c;
    info->pre_program = p;
    return CORVEL_OK;
}

static corvel_result add_to_list(corvel_info *info, corvel_list list, const char *path) {
    corvel_result result;
    if (!info) return CORVEL_ERR_ARGUMENT;
    info->error[0] = 0;
    if (!path) return corvel_fail(info, CORVEL_ERR_ARGUMENT, "%s: no path given", kListNames[list]);
    if ((result = check_line(info, kListNames[list], path, 0)) != CORVEL_OK) return result;
    if (!info->keeps_every_entry && corvel_list_find(&info->lists[list], path) != (size_t)-1) return CORVEL_OK;
    if (!corvel_list_append(&info->lists[list], path)) return corvel_fail(info, CORVEL_ERR_MEMORY, "out of memory");
    return CORVEL_OK;
}

corvel_result corvel_add_shared_file(corvel_info *info, const char *path) {
    return add_to_list(info, CORVEL_LIST_SHARED, path);
}
corvel_result corvel_add_file(corvel_info *info, const char *path) { return add_to_list(info, CORVEL_LIST_FILES, path); }
corvel_result corvel_add_directory(corvel_info *info, const char *path) {
    return add_to_list(info, CORVEL_LIST_DIRECTORIES, path);
}

static int append_backup(corvel_info *info, const char *target, const backup_entry *entry) {
    text_list *targets = &info->lists[CORVEL_LIST_BACKUPS];
    backup_entry *slot;
    if (targets->count == info->backup_capacity) {
        size_t capacity = info->backup_capacity ? info->backup_capacity * 2 : 8;
        backup_entry *grown = (backup_entry *)realloc(info->backups, capacity * sizeof *grown);
        if (!grown) return 0;
        info->backups = grown;
        info->backup_capacity = capacity;
    }
    slot = &info->backups[targets->count];
    *slot = *entry;
    if (!(slot->backup_path = corvel_copy_text(entry->backup_path))) return 0;
    if (!corvel_list_append(targets, target)) {
        free(slot->backup_path);
        return 0;
    }
    return 1;
}

corvel_result corvel_add_backup(corvel_info *info, const char *backup_path, const char *target_path,
                                uint32_t file_version_ms, uint32_t file_version_ls, uint32_t write_time_high,
                                uint32_t write_time_low) {
    corvel_result result;
    backup_entry entry;
    if (!info) return CORVEL_ERR_ARGUMENT;
    info->error[0] = 0;
    if (!backup_path || !target_path) return corvel_fail(info, CORVEL_ERR_ARGUMENT, "backup: no path given");
    if ((result = check_line(info, "backup path", backup_path, 1)) != CORVEL_OK ||
        (result = check_line(info, "backup target", target_path, 1)) != CORVEL_OK)
        return result;
    /* The record's last field, the write time's low half, ends the line: it is a number. */
    if (!info->keeps_every_entry && corvel_list_find(&info->lists[CORVEL_LIST_BACKUPS], target_path) != (size_t)-1)
        return CORVEL_OK;
    entry.backup_path = (char *)backup_path;
    entry.version_ms = file_version_ms;
    entry.version_ls = file_version_ls;
    entry.time_high = write_time_high;
    entry.time_low = write_time_low;
    if (!append_backup(info, target_path, &entry)) return corvel_fail(info, CORVEL_ERR_MEMORY, "out of memory");
    return CORVEL_OK;
}

int corvel_is_lead_byte(unsigned code_page, unsigned char byte) {
    switch (code_page) {
    case 932: return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    case 936:
    case 949:
    case 950: return byte >= 0x81 && byte <= 0xFE;
    default: return 0;
    }
}

corvel_result corvel_info_set_code_page(corvel_info *info, unsigned code_page) {
    int i;
    size_t k;
    if (!info) return CORVEL_ERR_ARGUMENT;
    info->code_page = code_page;
    /* Entries listed before keep their places; the index finds them as the new code page folds. */
    for (i = 0; i < 4; ++i) {
        text_list *list = &info->lists[i];
        list->code_page = code_page;
        for (k = 0; k < list->count; ++k) list->hashes[k] = hash_folded(code_page, list->items[k]);
        if (list->slot_count && !list_rebuild_index(list, list->slot_count))
            return corvel_fail(info, CORVEL_ERR_MEMORY, "out of memory");
    }
    return CORVEL_OK;
}

/* The next backslash that is a character of its own, never the second byte of one. */
static const char *find_separator(unsigned code_page, const char *p) {
    for (; *p; ++p) {
        if (*p == '\\') return p;
        if (corvel_is_lead_byte(code_page, (unsigned char)*p) && p[1]) ++p;
    }
    return NULL;
}

/* True when text ends with a backslash that is a character of its own. */
static int ends_with_separator(unsigned code_page, const char *text, size_t length) {
    size_t i = 0, last = length;
    while (i < length) {
        last = i;
        i += corvel_is_lead_byte(code_page, (unsigned char)text[i]) && i + 1 < length ? 2 : 1;
    }
    return last < length && last == length - 1 && text[last] == '\\';
}

/* Splits key_path into its root and the key below it, walking (and making) the keys on the way.
 * *key is the root's own node when the path names a root alone. */
static corvel_result find_key(corvel_info *info, const char *key_path, int create, reg_key **key, size_t *depth) {
    char shortened[310];
    const char *p = key_path, *slash;
    size_t n, i;
    int root = -1;
    reg_key *node;
    slash = find_separator(info->code_page, p);
    n = slash ? (size_t)(slash - p) : strlen(p);
    for (i = 0; i < 4; ++i) {
        char name[24];
        if (n >= sizeof name) continue;
        memcpy(name, p, n);
        name[n] = 0;
        if (corvel_equal_folded(1252, name, kRootLongNames[i]) || corvel_equal_folded(1252, name, kRootShortNames[i]))
            root = (int)i;
    }
    if (root < 0)
        return corvel_fail(info, CORVEL_ERR_KEY,
                           "key \"%s\": must begin with HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE or "
                           "HKEY_USERS (or HKCR, HKCU, HKLM, HKU)",
                           corvel_shorten(key_path, shortened));
    /* Check the whole path before anything is made. */
    *depth = 0;
    for (p = slash; p; p = slash) {
        ++p;
        slash = find_separator(info->code_page, p);
        n = slash ? (size_t)(slash - p) : strlen(p);
        if (n == 0)
            return corvel_fail(info, CORVEL_ERR_KEY, "key \"%s\": empty key name between backslashes",
                               corvel_shorten(key_path, shortened));
        ++*depth;
    }
    if (*depth > CORVEL_MAX_KEY_DEPTH)
        return corvel_fail(info, CORVEL_ERR_KEY,
                           "key \"%s\": names %lu keys below the root; the registry and the uninstaller allow at most "
                           "%u",
                           corvel_shorten(key_path, shortened), (unsigned long)*depth, CORVEL_MAX_KEY_DEPTH);
    node = &info->roots[root];
    slash = find_separator(info->code_page, key_path);
    for (p = slash; p && node; p = slash) {
        char stack_name[256];
        char *name = stack_name;
        ++p;
        slash = find_separator(info->code_page, p);
        n = slash ? (size_t)(slash - p) : strlen(p);
        if (n >= sizeof stack_name && !(name = (char *)malloc(n + 1)))
            return corvel_fail(info, CORVEL_ERR_MEMORY, "out of memory");
        memcpy(name, p, n);
        name[n] = 0;
        node = corvel_key_child(info->code_page, node, name, create);
        if (name != stack_name) free(name);
        if (!node && create) return corvel_fail(info, CORVEL_ERR_MEMORY, "out of memory");
    }
    *key = node;
    return CORVEL_OK;
}

corvel_result corvel_add_key(corvel_info *info, const char *key_path, uint32_t delete_flag) {
    corvel_result result;
    reg_key *key = NULL;
    size_t depth;
    char shortened[310];
    if (!info) return CORVEL_ERR_ARGUMENT;
    info->error[0] = 0;
    if (!key_path) return corvel_fail(info, CORVEL_ERR_ARGUMENT, "key: no path given");
    /* Look first, so that a refused call leaves nothing behind. */
    if ((result = find_key(info, key_path, 0, &key, &depth)) != CORVEL_OK) return result;
    if (depth == 0)
        return corvel_fail(info, CORVEL_ERR_KEY, "key \"%s\": a root key cannot be listed for deletion", key_path);
    if (key && key->listed && (key->flag != 0) != (delete_flag != 0))
        return corvel_fail(info, CORVEL_ERR_FLAG_CONFLICT, "key \"%s\": listed before with delete flag %lu",
                           corvel_shorten(key_path, shortened), (unsigned long)key->flag);
    if (key && key->listed) return CORVEL_OK;
    if ((result = find_key(info, key_path, 1, &key, &depth)) != CORVEL_OK) return result;
    key->flag = delete_flag;
    key->listed = 1;
    return CORVEL_OK;
}

corvel_result corvel_add_value(corvel_info *info, const char *key_path, const char *value_name, uint32_t delete_flag) {
    corvel_result result;
    reg_key *key = NULL;
    size_t depth;
    if (!info) return CORVEL_ERR_ARGUMENT;
    info->error[0] = 0;
    if (!key_path || !value_name) return corvel_fail(info, CORVEL_ERR_ARGUMENT, "value: no key or name given");
    if ((result = find_key(info, key_path, 1, &key, &depth)) != CORVEL_OK) return result;
    if (corvel_key_find_value(info->code_page, key, value_name)) return CORVEL_OK;
    if (!corvel_key_add_value(key, value_name, delete_flag)) return corvel_fail(info, CORVEL_ERR_MEMORY, "out of memory");
    return CORVEL_OK;
}

size_t corvel_info_count(const corvel_info *info, corvel_list list) {
    if (!info || (unsigned)list > CORVEL_LIST_DIRECTORIES) return 0;
    return info->lists[list].count;
}

const char *corvel_info_item(const corvel_info *info, corvel_list list, size_t index) {
    if (!info || (unsigned)list > CORVEL_LIST_DIRECTORIES || index >= info->lists[list].count) return NULL;
    return info->lists[list].items[index];
}

int corvel_info_contains(const corvel_info *info, corvel_list list, const char *path) {
    if (!info || !path || (unsigned)list > CORVEL_LIST_DIRECTORIES) return 0;
    return corvel_list_find(&info->lists[list], path) != (size_t)-1;
}

/* ---- merge ---- */

/* Existing's tree first; info's keys and values that existing does not list after them. */
static int merge_key(unsigned code_page, reg_key *into, const reg_key *from) {
    size_t i;
    for (i = 0; i < from->value_count; ++i)
        if (!corvel_key_find_value(code_page, into, from->values[i].name) &&
            !corvel_key_add_value(into, from->values[i].name, from->values[i].flag))
            return 0;
    for (i = 0; i < from->subkey_count; ++i) {
        const reg_key *source = &from->subkeys[i];
        reg_key *target = corvel_key_child(code_page, into, source->name, 0);
        if (!target) {
            if (!(target = corvel_key_child(code_page, into, source->name, 1))) return 0;
            target->flag = source->flag;
            target->listed = source->listed;
        } else if (!target->listed && source->listed) {
            target->flag = source->flag;
            target->listed = 1;
        }
        if (!merge_key(code_page, target, source)) return 0;
    }
    return 1;
}

/* Where a directory that only the new information lists goes: before the first directory that
 * holds it, so that the removal empties it first. */
static size_t directory_place(const text_list *list, const char *path, unsigned code_page) {
    size_t i, n = strlen(path);
    for (i = 0; i < list->count; ++i) {
        const char *d = list->items[i];
        size_t m = strlen(d);
        if (m < n && (path[m] == '\\' || ends_with_separator(code_page, d, m))) {
            if (equal_folded_prefix(code_page, (const unsigned char *)d, (const unsigned char *)path, m)) return i;
        }
    }
    return list->count;
}

corvel_result corvel_info_merge(corvel_info *info, const corvel_info *existing) {
    corvel_info *merged;
    corvel_result result;
    size_t i, k;
    int list;
    if (!info || !existing) return CORVEL_ERR_ARGUMENT;
    info->error[0] = 0;
    if (strcmp(info->product_name, existing->product_name) != 0)
        return corvel_fail(info, CORVEL_ERR_OTHER_PRODUCT,
                           "the existing uninstaller is for \"%s\", not for \"%s\"", existing->product_name,
                           info->product_name);
    if ((result = corvel_info_create(&merged, info->product_name)) != CORVEL_OK)
        return corvel_fail(info, result, "out of memory");
    corvel_info_set_code_page(merged, info->code_page);
    if (corvel_set_pre_uninstall(merged, info->pre_code, info->pre_program) != CORVEL_OK) goto out_of_memory;
    for (list = 0; list < 4; ++list) {
        const text_list *older = &existing->lists[list], *newer = &info->lists[list];
        text_list *into = &merged->lists[list];
        for (k = 0; k < 2; ++k) {
            const corvel_info *source = k == 0 ? existing : info;
            const text_list *from = k == 0 ? older : newer;
            for (i = 0; i < from->count; ++i) {
                const char *item = from->items[i];
                if (corvel_list_find(into, item) != (size_t)-1) continue;
                if (list == CORVEL_LIST_BACKUPS) {
                    if (!append_backup(merged, item, &source->backups[i])) goto out_of_memory;
                } else if (list == CORVEL_LIST_DIRECTORIES && k == 1) {
                    if (!corvel_list_insert(into, directory_place(into, item, info->code_page), item)) goto out_of_memory;
                } else if (!corvel_list_append(into, item)) {
                    goto out_of_memory;
                }
            }
        }
    }
    for (i = 0; i < 4; ++i)
        if (!merge_key(merged->code_page, &merged->roots[i], &existing->roots[i]) ||
            !merge_key(merged->code_page, &merged->roots[i], &info->roots[i]))
            goto out_of_memory;

    /* Swap the merged contents into info. */
    {
        corvel_info swap = *info;
        memcpy(merged->error, info->error, sizeof merged->error);
        *info = *merged;
        *merged = swap;
        corvel_info_free(merged);
    }
    return CORVEL_OK;

out_of_memory:
    corvel_info_free(merged);
    return corvel_fail(info, CORVEL_ERR_MEMORY, "out of memory");
}

/* ---- the script ---- */

typedef struct out_buffer {
    unsigned char *bytes;
    size_t length, capacity;
    int failed;
} out_buffer;

static void put(out_buffer *out, const void *bytes, size_t n) {
    if (out->failed || n == 0) return;
    if (out->length + n > out->capacity) {
        size_t capacity = out->capacity ? out->capacity : 4096;
        unsigned char *grown;
        while (capacity < out->length + n) capacity *= 2;
        if (!(grown = (unsigned char *)realloc(out->bytes, capacity))) {
            out->failed = 1;
            return;
        }
        out->bytes = grown;
        out->capacity = capacity;
    }
    memcpy(out->bytes + out->length, bytes, n);
    out->length += n;
}

static void put_text(out_buffer *out, const char *text) { put(out, text, strlen(text)); }
static void put_name(out_buffer *out, const char *text) { put(out, text, strlen(text) + 1); }

static void put_big_endian(out_buffer *out, uint32_t value) {
    unsigned char b[4];
    b[0] = (unsigned char)(value >> 24);
    b[1] = (unsigned char)(value >> 16);
    b[2] = (unsigned char)(value >> 8);
    b[3] = (unsigned char)value;
    put(out, b, 4);
}

static void put_tree(out_buffer *out, const reg_key *key) {
    size_t i;
    put_big_endian(out, (uint32_t)key->value_count);
    for (i = 0; i < key->value_count; ++i) {
        put_name(out, key->values[i].name);
        put_big_endian(out, key->values[i].flag);
    }
    put_big_endian(out, (uint32_t)key->subkey_count);
    for (i = 0; i < key->subkey_count; ++i) {
        put_big_endian(out, key->subkeys[i].flag);
        put_name(out, key->subkeys[i].name);
        put_tree(out, &key->subkeys[i]);
    }
}

static void put_list(out_buffer *out, const char *section, const text_list *list) {
    size_t i;
    put_text(out, section);
    put_text(out, CORVEL_LINE_END);
    for (i = 0; i < list->count; ++i) {
        put_text(out, list->items[i]);
        put_text(out, CORVEL_LINE_END);
    }
}

corvel_result corvel_info_compose(const corvel_info *info, unsigned char **script, size_t *length) {
    out_buffer out = {NULL, 0, 0, 0};
    size_t i;
    char numbers[64];
    if (!info || !script || !length) return CORVEL_ERR_ARGUMENT;
    *script = NULL;
    *length = 0;
    put_text(&out, info->product_name);
    put(&out, "", 1);
    put_text(&out, info->pre_code);
    put(&out, "", 1);
    put_text(&out, info->pre_program);
    put_text(&out, CORVEL_LINE_END);
    put_list(&out, CORVEL_SECTION_SHARED, &info->lists[CORVEL_LIST_SHARED]);
    put_text(&out, CORVEL_SECTION_BACKUPS CORVEL_LINE_END);
    for (i = 0; i < info->lists[CORVEL_LIST_BACKUPS].count; ++i) {
        const backup_entry *b = &info->backups[i];
        put_text(&out, b->backup_path);
        put(&out, "\t", 1);
        put_text(&out, info->lists[CORVEL_LIST_BACKUPS].items[i]);
        snprintf(numbers, sizeof numbers, "\t%lu\t%lu\t%lu\t%lu" CORVEL_LINE_END, (unsigned long)b->version_ms,
                 (unsigned long)b->version_ls, (unsigned long)b->time_high, (unsigned long)b->time_low);
        put_text(&out, numbers);
    }
    put_list(&out, CORVEL_SECTION_FILES, &info->lists[CORVEL_LIST_FILES]);
    put_list(&out, CORVEL_SECTION_DIRECTORIES, &info->lists[CORVEL_LIST_DIRECTORIES]);
    put_text(&out, CORVEL_SECTION_REGISTRY CORVEL_LINE_END);
    for (i = 0; i < 4; ++i) put_tree(&out, &info->roots[i]);
    if (out.failed) {
        free(out.bytes);
        return CORVEL_ERR_MEMORY;
    }
    *script = out.bytes;
    *length = out.length;
    return CORVEL_OK;
}

void corvel_free(void *bytes) { free(bytes); }

/* ---- layers and writing ---- */

void corvel_wrap_layer(const unsigned char *content, size_t content_length, uint8_t step, uint8_t base,
                       unsigned char *out) {
    size_t i;
    uint8_t added = (uint8_t)(base + step);
    uint8_t sums[CORVEL_LAYER_LANES] = {0};
    for (i = 0; i < content_length; ++i) {
        out[i] = (uint8_t)(content[i] + added);
        added = (uint8_t)(added + step);
    }
    out[content_length] = step;
    out[content_length + 1] = base;
    for (i = 0; i < content_length + 2; ++i) sums[i % CORVEL_LAYER_LANES] = (uint8_t)(sums[i % CORVEL_LAYER_LANES] + out[i]);
    memcpy(out + content_length + 2, sums, CORVEL_LAYER_LANES);
}

corvel_result corvel_write_script(const char *stub_path, const unsigned char *script, size_t length,
                                  const char *output_path, const corvel_layer_keys *keys, char *error,
                                  size_t error_size) {
    return corvel_write_script_ex(stub_path, script, length, output_path, keys, CORVEL_PE_FORM_AUTO, NULL, error,
                                  error_size);
}

corvel_result corvel_write_script_ex(const char *stub_path, const unsigned char *script, size_t length,
                                     const char *output_path, const corvel_layer_keys *keys, corvel_pe_form form,
                                     corvel_pe_place *placed, char *error, size_t error_size) {
    corvel_layer_keys drawn;
    unsigned char *inner, *outer;
    corvel_result result;
    const size_t trailer = CORVEL_LAYER_TRAILER_BYTES;
    if (error && error_size) error[0] = 0;
    if (!stub_path || (!script && length) || !output_path) return CORVEL_ERR_ARGUMENT;
    if (length > 0xFFFFFFFFu - 2 * trailer - CORVEL_OFFSET_BYTES) {
        if (error && error_size) snprintf(error, error_size, "the uninstaller and its information would pass 4 GB");
        return CORVEL_ERR_TOO_LARGE;
    }
    if (!keys) {
        corvel_draw_layer_keys(&drawn);
        keys = &drawn;
    }
    inner = (unsigned char *)malloc(length + trailer);
    outer = (unsigned char *)malloc(length + 2 * trailer);
    if (!inner || !outer) {
        free(inner);
        free(outer);
        if (error && error_size) snprintf(error, error_size, "out of memory");
        return CORVEL_ERR_MEMORY;
    }
    corvel_wrap_layer(script, length, keys->inner_step, keys->inner_base, inner);
    corvel_wrap_layer(inner, length + trailer, keys->outer_step, keys->outer_base, outer);
    free(inner);
    result = corvel_attach_and_write(stub_path, outer, length + 2 * trailer, output_path, form, placed, error,
                                     error_size);
    free(outer);
    return result;
}

corvel_result corvel_write_uninstaller(corvel_info *info, const char *stub_path, const char *output_path,
                                       const corvel_layer_keys *keys) {
    return corvel_write_uninstaller_ex(info, stub_path, output_path, keys, CORVEL_PE_FORM_AUTO, NULL);
}

corvel_result corvel_write_uninstaller_ex(corvel_info *info, const char *stub_path, const char *output_path,
                                          const corvel_layer_keys *keys, corvel_pe_form form, corvel_pe_place *placed) {
    unsigned char *script;
    size_t length;
    corvel_result result;
    if (!info) return CORVEL_ERR_ARGUMENT;
    info->error[0] = 0;
    if (!stub_path || !output_path) return corvel_fail(info, CORVEL_ERR_ARGUMENT, "no stub or output path given");
    if ((result = corvel_info_compose(info, &script, &length)) != CORVEL_OK)
        return corvel_fail(info, result, "out of memory");
    result = corvel_write_script_ex(stub_path, script, length, output_path, keys, form, placed, info->error,
                                    sizeof info->error);
    free(script);
    return result;
}
