/* The script: the header line, the five sections and the registry tree, as info/format.h gives
 * them. It is put together twice: once only to count its bytes, then into a buffer of exactly
 * that size. */
#include <stdlib.h>
#include <string.h>

#include "info/format.h"
#include "tools/writer/writer_internal.h"

typedef struct out_buffer {
    unsigned char *bytes; /* NULL while counting */
    uint64_t length;
} out_buffer;

static void put(out_buffer *out, const void *bytes, size_t n) {
    if (out->bytes) memcpy(out->bytes + out->length, bytes, n);
    out->length += n;
}

static void put_text(out_buffer *out, const char *text) { put(out, text, strlen(text)); }
static void put_name(out_buffer *out, const char *text) { put(out, text, strlen(text) + 1); }

static void put_decimal(out_buffer *out, uint32_t value) {
    char digits[10];
    size_t n = 0;
    do {
        digits[sizeof digits - ++n] = (char)('0' + value % 10);
        value /= 10;
    } while (value);
    put(out, digits + sizeof digits - n, n);
}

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
    put(out, CORVEL_LINE_END, 2);
    for (i = 0; i < list->count; ++i) {
        put(out, list->entries[i].text, list->entries[i].length);
        put(out, CORVEL_LINE_END, 2);
    }
}

static void put_script(out_buffer *out, const corvel_info *info) {
    size_t i;
    put_text(out, info->product_name);
    put(out, "", 1);
    put_text(out, info->pre_code);
    put(out, "", 1);
    put_text(out, info->pre_program);
    put(out, CORVEL_LINE_END, 2);
    put_list(out, CORVEL_SECTION_SHARED, &info->lists[CORVEL_LIST_SHARED]);
    put_text(out, CORVEL_SECTION_BACKUPS CORVEL_LINE_END);
    for (i = 0; i < info->lists[CORVEL_LIST_BACKUPS].count; ++i) {
        const backup_entry *b = &info->backups[i];
        const list_entry *target = &info->lists[CORVEL_LIST_BACKUPS].entries[i];
        const uint32_t numbers[4] = {b->version_ms, b->version_ls, b->time_high, b->time_low};
        size_t k;
        put_text(out, b->backup_path);
        put(out, "\t", 1);
        put(out, target->text, target->length);
        for (k = 0; k < 4; ++k) {
            put(out, "\t", 1);
            put_decimal(out, numbers[k]);
        }
        put(out, CORVEL_LINE_END, 2);
    }
    put_list(out, CORVEL_SECTION_FILES, &info->lists[CORVEL_LIST_FILES]);
    put_list(out, CORVEL_SECTION_DIRECTORIES, &info->lists[CORVEL_LIST_DIRECTORIES]);
    put_text(out, CORVEL_SECTION_REGISTRY CORVEL_LINE_END);
    for (i = 0; i < CORVEL_ROOT_COUNT; ++i) put_tree(out, &info->roots[i]);
}

uint64_t corvel_script_length(const corvel_info *info) {
    out_buffer out = {NULL, 0};
    put_script(&out, info);
    return out.length;
}

void corvel_put_script(const corvel_info *info, unsigned char *at) {
    out_buffer out = {NULL, 0};
    out.bytes = at;
    put_script(&out, info);
}

corvel_result corvel_info_compose(const corvel_info *info, unsigned char **script, size_t *length) {
    uint64_t n;
    if (!info || !script || !length) return CORVEL_ERR_ARGUMENT;
    *script = NULL;
    *length = 0;
    n = corvel_script_length(info);
    if (n > (size_t)-1 || !(*script = (unsigned char *)malloc(n ? (size_t)n : 1))) return CORVEL_ERR_MEMORY;
    corvel_put_script(info, *script);
    *length = (size_t)n;
    return CORVEL_OK;
}

void corvel_free(void *bytes) { free(bytes); }
