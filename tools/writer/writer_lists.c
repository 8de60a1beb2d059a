/* Text lists that find an entry ignoring the letter case of A-Z: where A-Z are characters of
 * their own in the list's code page, never the second byte of a double-byte character. */
#include <stdlib.h>
#include <string.h>

#include "tools/writer/writer_internal.h"

char *corvel_copy_text(const char *text) {
    size_t n = strlen(text) + 1;
    char *copy = (char *)malloc(n);
    if (copy) memcpy(copy, text, n);
    return copy;
}

static unsigned char fold(unsigned char c) { return c >= 'a' && c <= 'z' ? (unsigned char)(c - 32) : c; }

/* Bytes of the character at text[i] of a text of n bytes: 2 for a lead byte with its second. */
static size_t character_size(unsigned code_page, const unsigned char *text, size_t i, size_t n) {
    return i + 1 < n && corvel_is_lead_byte(code_page, text[i]) ? 2 : 1;
}

int corvel_equal_folded_prefix(unsigned code_page, const char *a, const char *b, size_t n) {
    const unsigned char *x = (const unsigned char *)a, *y = (const unsigned char *)b;
    size_t i = 0;
    while (i < n) {
        size_t size = character_size(code_page, x, i, n);
        if (size == 2) {
            if (x[i] != y[i] || x[i + 1] != y[i + 1]) return 0;
        } else if (fold(x[i]) != fold(y[i])) {
            return 0;
        }
        i += size;
    }
    return 1;
}

int corvel_equal_folded(unsigned code_page, const char *a, const char *b) {
    size_t n = strlen(a);
    return strlen(b) == n && corvel_equal_folded_prefix(code_page, a, b, n);
}

/* FNV-1a over the folded bytes, then mixed so that the low bits, which pick the slot, depend on
 * every byte: the paths of one product differ only in a few characters. */
void corvel_scan_text(unsigned code_page, const char *text, text_scan *scan) {
    const unsigned char *p = (const unsigned char *)text;
    uint32_t h = 2166136261u;
    size_t i = 0, k;
    scan->line_end = scan->tab = 0;
    while (p[i]) {
        size_t size = corvel_is_lead_byte(code_page, p[i]) && p[i + 1] ? 2 : 1;
        for (k = i; k < i + size; ++k) {
            if (p[k] == '\t') scan->tab = 1;
            if (p[k] == '\r' && p[k + 1] == '\n') scan->line_end = 1;
            h = (h ^ (size == 2 ? p[k] : fold(p[k]))) * 16777619u;
        }
        i += size;
    }
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    scan->length = i;
    scan->hash = h;
}

static void index_entry(text_list *list, size_t index) {
    size_t mask = list->slot_count - 1, s = list->entries[index].hash & mask;
    while (list->slots[s].index) s = (s + 1) & mask;
    list->slots[s].hash = list->entries[index].hash;
    list->slots[s].index = (uint32_t)index + 1;
}

static int rebuild_index(text_list *list, size_t slot_count) {
    size_t i;
    list_slot *slots = (list_slot *)calloc(slot_count, sizeof *slots);
    if (!slots) return 0;
    free(list->slots);
    list->slots = slots;
    list->slot_count = slot_count;
    for (i = 0; i < list->count; ++i) index_entry(list, i);
    return 1;
}

int corvel_list_make_room(text_list *list, size_t capacity) {
    size_t slot_count = list->slot_count ? list->slot_count : 128;
    if (capacity > list->capacity) {
        list_entry *entries;
        if (capacity > 0x7FFFFFFFu || capacity > (size_t)-1 / sizeof *entries) return 0;
        if (!(entries = (list_entry *)realloc(list->entries, capacity * sizeof *entries))) return 0;
        list->entries = entries;
        list->capacity = capacity;
    }
    while (slot_count / 2 < capacity && slot_count <= 0x7FFFFFFFu / sizeof(list_slot)) slot_count *= 2;
    if (slot_count / 2 < capacity) return 0;
    return slot_count == list->slot_count || rebuild_index(list, slot_count);
}

/* A copy of the n bytes of text and its NUL in the list's blocks. */
static char *copy_into_blocks(text_list *list, const char *text, size_t n) {
    text_block *block = list->blocks;
    char *copy;
    if (!block || block->size - block->used <= n) {
        size_t size = n >= 65536 ? n + 1 : 65536;
        if (size <= n || !(block = (text_block *)malloc(sizeof *block + size))) return NULL;
        block->size = size;
        block->used = 0;
        block->next = list->blocks;
        list->blocks = block;
    }
    copy = block->bytes + block->used;
    memcpy(copy, text, n + 1);
    block->used += n + 1;
    return copy;
}

void corvel_list_release(text_list *list) {
    while (list->blocks) {
        text_block *next = list->blocks->next;
        free(list->blocks);
        list->blocks = next;
    }
    free(list->entries);
    free(list->slots);
    memset(list, 0, sizeof *list);
}

size_t corvel_list_find_scanned(const text_list *list, const char *text, const text_scan *scan) {
    size_t mask, s;
    if (!list->slot_count) return (size_t)-1;
    mask = list->slot_count - 1;
    for (s = scan->hash & mask; list->slots[s].index; s = (s + 1) & mask) {
        const list_entry *entry = &list->entries[list->slots[s].index - 1];
        if (list->slots[s].hash == scan->hash && entry->length == scan->length &&
            corvel_equal_folded_prefix(list->code_page, entry->text, text, scan->length))
            return list->slots[s].index - 1;
    }
    return (size_t)-1;
}

size_t corvel_list_find(const text_list *list, const char *text) {
    text_scan scan;
    corvel_scan_text(list->code_page, text, &scan);
    return corvel_list_find_scanned(list, text, &scan);
}

/* Room for one entry more: entries double, and so does the index when it would pass half full. */
static int make_room_for_one(text_list *list) {
    size_t wanted = list->count + 1;
    if (wanted <= list->capacity && wanted * 2 <= list->slot_count) return 1;
    return corvel_list_make_room(list, wanted <= list->capacity ? wanted : list->capacity ? list->capacity * 2 : 64);
}

int corvel_list_append_scanned(text_list *list, const char *text, const text_scan *scan) {
    list_entry *entry;
    const char *copy;
    if (!make_room_for_one(list) || !(copy = copy_into_blocks(list, text, scan->length))) return 0;
    entry = &list->entries[list->count++];
    entry->text = copy;
    entry->length = scan->length;
    entry->hash = scan->hash;
    index_entry(list, list->count - 1);
    return 1;
}

int corvel_list_append(text_list *list, const char *text) {
    text_scan scan;
    corvel_scan_text(list->code_page, text, &scan);
    return corvel_list_append_scanned(list, text, &scan);
}

int corvel_list_insert(text_list *list, size_t index, const char *text) {
    text_scan scan;
    const char *copy;
    corvel_scan_text(list->code_page, text, &scan);
    if (!make_room_for_one(list) || !(copy = copy_into_blocks(list, text, scan.length))) return 0;
    memmove(list->entries + index + 1, list->entries + index, (list->count - index) * sizeof *list->entries);
    list->entries[index].text = copy;
    list->entries[index].length = scan.length;
    list->entries[index].hash = scan.hash;
    ++list->count;
    return rebuild_index(list, list->slot_count);
}

int corvel_list_set_code_page(text_list *list, unsigned code_page) {
    size_t k;
    list->code_page = code_page;
    for (k = 0; k < list->count; ++k) {
        text_scan scan;
        corvel_scan_text(code_page, list->entries[k].text, &scan);
        list->entries[k].hash = scan.hash;
    }
    return !list->slot_count || rebuild_index(list, list->slot_count);
}
