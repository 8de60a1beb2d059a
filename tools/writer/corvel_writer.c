/* Building the information entry by entry, its checks, the script and the two layers. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "info/format.h"
#include "tools/writer/writer_internal.h"

/* Where the processor has SSE2, sixteen bytes a step. x64 always has it, and so does a build for
 * it. Otherwise the processor must have it (not the Pentium III and older) and the system must
 * keep its registers across a switch of threads, or the first instruction of it faults: Windows
 * says both (from Windows 2000 on; NT 4.0 knows no such feature, the 95 family no such call). */
#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define WIDE 1
#define WIDE_TARGET
static int processor_has_sse2(void) { return 1; }
#elif (defined(__GNUC__) || defined(__clang__)) && defined(__i386__)
#include <emmintrin.h>
#define WIDE 1
#define WIDE_TARGET __attribute__((target("sse2")))
#ifdef _WIN32
#include <windows.h>
typedef BOOL(WINAPI *FeatureFunction)(DWORD);
static int processor_has_sse2(void) {
    FeatureFunction present =
        (FeatureFunction)(void (*)(void))GetProcAddress(GetModuleHandleA("kernel32.dll"), "IsProcessorFeaturePresent");
    return present && present(PF_XMMI64_INSTRUCTIONS_AVAILABLE);
}
#else
static int processor_has_sse2(void) {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2");
}
#endif
#else
#define WIDE 0
#endif

static int wide_refused;
void corvel_allow_wide_registers(int allowed) { wide_refused = !allowed; }

#if WIDE
static int has_sse2(void) {
    static int known = -1;
    if (known < 0) known = processor_has_sse2() != 0;
    return known && !wide_refused;
}
#endif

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

static int is_double_byte(unsigned code_page) {
    return code_page == 932 || code_page == 936 || code_page == 949 || code_page == 950;
}

/* Bytes of text that make the character at text: 2 for a lead byte with its second, else 1. */
static size_t character_size(unsigned code_page, const unsigned char *text) {
    return corvel_is_lead_byte(code_page, text[0]) && text[1] ? 2 : 1;
}

/* The first n bytes of a and b, A-Z folded where they are characters of their own: the second
 * byte of a double-byte character stays as it is, "a" there is another character than "A". */
static int equal_folded_prefix(unsigned code_page, const unsigned char *a, const unsigned char *b, size_t n) {
    size_t i = 0;
    if (!is_double_byte(code_page)) {
        for (; i < n; ++i)
            if (a[i] != b[i] && fold(a[i]) != fold(b[i])) return 0;
        return 1;
    }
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

/* What one pass over a text finds: its length, a hash of its folded bytes, and whether it holds
 * CR LF or a TAB anywhere, in the second byte of a character too. Every entry goes through here
 * once, so it is the one scan of the entry's bytes. */
typedef struct text_scan {
    size_t length;
    uint32_t hash;
    int line_end, tab;
} text_scan;

enum { kMarkLineEnd = 1, kMarkTab = 2 };

/* For a byte up to CR: what it starts. */
static unsigned control_mark(const unsigned char *p) {
    return p[0] == '\r' && p[1] == '\n' ? kMarkLineEnd : p[0] == '\t' ? kMarkTab : 0;
}

/* The hash of a double-byte code page's text is FNV-1a over the folded bytes taken two at a
 * time, so that a multiply waits on every second byte only; every hash is then mixed so that the
 * low bits, which pick the slot, depend on every byte: paths of one product differ only in a few
 * characters. */
#define kHashPrime 16777619u

static void finish_scan(text_scan *scan, size_t length, uint32_t h, unsigned marks) {
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    scan->length = length;
    scan->hash = h;
    scan->line_end = (marks & kMarkLineEnd) != 0;
    scan->tab = (marks & kMarkTab) != 0;
}

static void scan_double_byte(unsigned code_page, const unsigned char *p, text_scan *scan) {
    uint32_t h = 2166136261u;
    unsigned marks = 0, pending = 0;
    size_t i = 0;
    while (p[i]) {
        unsigned c = p[i], n = 1, k;
        unsigned char folded[2];
        if (c <= '\r') marks |= control_mark(p + i);
        folded[0] = fold((unsigned char)c);
        if (corvel_is_lead_byte(code_page, (unsigned char)c) && p[i + 1]) {
            if (p[i + 1] <= '\r') marks |= control_mark(p + i + 1);
            folded[0] = (unsigned char)c;
            folded[1] = p[i + 1];
            n = 2;
        }
        for (k = 0; k < n; ++k, ++i) {
            if (i % 2 == 0)
                pending = folded[k];
            else
                h = (h ^ (pending | (unsigned)folded[k] << 8)) * kHashPrime;
        }
    }
    if (i % 2) h = (h ^ pending) * kHashPrime;
    finish_scan(scan, i, h, marks);
}

/* Words are read whole, also the one that holds the text's NUL, whose bytes after it are the
 * caller's memory or none: such a word is read whole only when it lies within one page, where
 * nothing past the NUL can be out of reach, and byte by byte otherwise. The address sanitizer
 * would take that read for one past the string. */
#if defined(__GNUC__) || defined(__clang__)
#define READS_PAST_THE_NUL __attribute__((no_sanitize_address))
#elif defined(_MSC_VER) && _MSC_VER >= 1929
#define READS_PAST_THE_NUL __declspec(no_sanitize_address)
#else
#define READS_PAST_THE_NUL
#endif

static uint32_t has_zero_byte(uint32_t w) { return (w - 0x01010101u) & ~w & 0x80808080u; }
/* The lowest flagged byte is exact in both; bytes above it may be flagged falsely. */
static uint32_t has_byte_up_to_cr(uint32_t w) { return (w - 0x0E0E0E0Eu) & ~w & 0x80808080u; }

static READS_PAST_THE_NUL uint32_t load_word(const unsigned char *p) {
    uint32_t w = 0;
    if (((uintptr_t)p & 4095u) <= 4096u - 4u) {
        memcpy(&w, p, 4);
    } else {
        unsigned k;
        for (k = 0; k < 4 && p[k]; ++k) w |= (uint32_t)p[k] << (8 * k);
    }
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = (w >> 24) | ((w >> 8) & 0xFF00u) | ((w << 8) & 0xFF0000u) | (w << 24);
#endif
    return w;
}

/* A single-byte code page's text, four bytes a step: the hash sees each byte with its 0x20 bit
 * set, which makes a-z and A-Z alike (and a few other pairs, which the comparison tells apart),
 * the words in turn in four lanes, whose multiplies do not wait on each other. */
static const uint32_t kLaneFactors[4] = {0x9E3779B1u, 0x85EBCA77u, 0xC2B2AE3Du, 0x27D4EB2Fu};

static uint32_t lane_mix(uint32_t lane, uint32_t w, unsigned k) {
    lane = (lane ^ w) * kLaneFactors[k];
    return lane ^ (lane >> 15);
}

#if WIDE
/* Sixteen bytes a step while a block lies within its page and holds no NUL: the four words
 * into the four lanes, as the words below take them. Returns where it stopped. */
static WIDE_TARGET READS_PAST_THE_NUL const unsigned char *scan_blocks(const unsigned char *p, uint32_t *lanes,
                                                                     unsigned *marks) {
    const __m128i zero = _mm_setzero_si128(), up_to_cr = _mm_set1_epi8('\r' + 1), case_bits = _mm_set1_epi8(0x20);
    while (((uintptr_t)p & 4095u) <= 4096u - 16u) {
        __m128i v = _mm_loadu_si128((const __m128i *)(const void *)p);
        unsigned controls;
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero))) break;
        /* Bytes of 0x80 or more are negative as signed bytes: taken out by their high bit. */
        controls = (unsigned)_mm_movemask_epi8(_mm_cmplt_epi8(v, up_to_cr)) & ~(unsigned)_mm_movemask_epi8(v);
        if (controls) {
            unsigned k;
            for (k = 0; k < 16; ++k)
                if (controls & (1u << k)) *marks |= control_mark(p + k);
        }
        v = _mm_or_si128(v, case_bits);
        lanes[0] = lane_mix(lanes[0], (uint32_t)_mm_cvtsi128_si32(v), 0);
        lanes[1] = lane_mix(lanes[1], (uint32_t)_mm_cvtsi128_si32(_mm_srli_si128(v, 4)), 1);
        lanes[2] = lane_mix(lanes[2], (uint32_t)_mm_cvtsi128_si32(_mm_srli_si128(v, 8)), 2);
        lanes[3] = lane_mix(lanes[3], (uint32_t)_mm_cvtsi128_si32(_mm_srli_si128(v, 12)), 3);
        p += 16;
    }
    return p;
}
#endif

static void scan_single_byte(const unsigned char *start, text_scan *scan) {
    const unsigned char *p = start;
    uint32_t lanes[4] = {0x9E3779B9u, 0x7F4A7C15u, 0x632BE5ABu, 0x1B873593u};
    unsigned marks = 0, k = 0;
    size_t length;
#if WIDE
    if (has_sse2()) p = scan_blocks(p, lanes, &marks); /* whole blocks: the next word is lane 0's */
#endif
    for (;; k = (k + 1) & 3) {
        uint32_t w = load_word(p), zero = has_zero_byte(w);
        unsigned used = 4, i;
        if (zero) {
            used = 0;
            while (!(zero & (0x80u << (8 * used)))) ++used;
            w &= used ? 0xFFFFFFFFu >> (32 - 8 * used) : 0;
        }
        if (has_byte_up_to_cr(w | (zero ? 0xFFFFFFFFu << (8 * used) : 0)))
            for (i = 0; i < used; ++i)
                if (p[i] <= '\r') marks |= control_mark(p + i);
        w |= 0x20202020u & (used == 4 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu << (8 * used)));
        lanes[k] = lane_mix(lanes[k], w, k);
        p += used;
        if (used < 4) break;
    }
    length = (size_t)(p - start);
    finish_scan(scan, length,
                lanes[0] ^ (lanes[1] * 0xC2B2AE3Du) ^ (lanes[2] * 0x165667B1u) ^ (lanes[3] * 0xD3A2646Du) ^ (uint32_t)length,
                marks);
}

static void scan_text(unsigned code_page, const char *text, text_scan *scan) {
    if (is_double_byte(code_page))
        scan_double_byte(code_page, (const unsigned char *)text, scan);
    else
        scan_single_byte((const unsigned char *)text, scan);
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
    size_t mask = list->slot_count - 1, s = list->entries[index].hash & mask;
    while (list->slots[s].index) s = (s + 1) & mask;
    list->slots[s].hash = list->entries[index].hash;
    list->slots[s].index = (uint32_t)index + 1;
}

static int list_rebuild_index(text_list *list, size_t slot_count) {
    size_t i;
    list_slot *slots = (list_slot *)calloc(slot_count, sizeof *slots);
    if (!slots) return 0;
    free(list->slots);
    list->slots = slots;
    list->slot_count = slot_count;
    for (i = 0; i < list->indexed; ++i) list_index(list, i);
    return 1;
}

/* Entries for at least capacity items. */
static int list_grow_entries(text_list *list, size_t capacity) {
    list_entry *entries;
    if (capacity <= list->capacity) return 1;
    if (capacity > (size_t)-1 / sizeof *entries || capacity > 0x7FFFFFFFu) return 0;
    if (!(entries = (list_entry *)realloc(list->entries, capacity * sizeof *entries))) return 0;
    list->entries = entries;
    list->capacity = capacity;
    return 1;
}

/* Entries for capacity items, and an index that holds them without growing (at most half full). */
static int list_make_room(text_list *list, size_t capacity) {
    size_t slot_count = list->slot_count ? list->slot_count : 128;
    if (!list_grow_entries(list, capacity)) return 0;
    while (slot_count / 2 < capacity && slot_count <= 0x7FFFFFFFu / sizeof(list_slot)) slot_count *= 2;
    if (slot_count / 2 < capacity) return 0;
    return slot_count == list->slot_count || list_rebuild_index(list, slot_count);
}

/* Room for one more entry: the index grows with the entries, not with the room kept for them. */
static int list_reserve(text_list *list) {
    if (list->count == list->capacity && !list_grow_entries(list, list->capacity ? list->capacity * 2 : 64)) return 0;
    if ((list->count + 1) * 2 > list->slot_count)
        return list_rebuild_index(list, list->slot_count ? list->slot_count * 2 : 128);
    return 1;
}

/* memcpy for the short texts of entries, a word at a time: a call of the C runtime's memcpy
 * costs more than the copy itself for a path's few dozen bytes. */
static void copy_bytes(char *to, const char *from, size_t n) {
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        uint32_t word;
        memcpy(&word, from + i, 4);
        memcpy(to + i, &word, 4);
    }
    for (; i < n; ++i) to[i] = from[i];
}

/* A copy of the n bytes of text and its NUL in the list's blocks. */
static char *list_copy_text(text_list *list, const char *text, size_t n) {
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
    copy_bytes(copy, text, n + 1);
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

/* The indexed entry that text (of length bytes, with hash) is, or (size_t)-1. */
static size_t list_find_indexed(const text_list *list, const char *text, size_t length, uint32_t hash) {
    size_t mask, s;
    if (!list->slot_count) return (size_t)-1;
    mask = list->slot_count - 1;
    for (s = hash & mask; list->slots[s].index; s = (s + 1) & mask) {
        const list_entry *entry = &list->entries[list->slots[s].index - 1];
        if (list->slots[s].hash == hash && entry->length == length &&
            equal_folded_prefix(list->code_page, (const unsigned char *)entry->text, (const unsigned char *)text, length))
            return list->slots[s].index - 1;
    }
    return (size_t)-1;
}

#if defined(__GNUC__) || defined(__clang__)
#define FETCH_AHEAD(address) __builtin_prefetch(address)
#else
#define FETCH_AHEAD(address) ((void)(address))
#endif

/* Entries added to a list wait unindexed until the list is next read, or until a batch of them
 * has gathered: then they are indexed in one pass, each one's slot fetched ahead of it (a
 * product's tens of thousands of files would otherwise wait on a slot out of the cache each),
 * and those that an earlier entry stands for already are dropped. The index has room for all of
 * them already, so that this never fails. */
enum { kWaitingBatch = 4096, kSlotsAhead = 16 };

static void list_settle(text_list *list) {
    const size_t mask = list->slot_count - 1;
    size_t i, kept = list->indexed;
    if (list->indexed == list->count) return;
    for (i = list->indexed; i < list->count; ++i) {
        const list_entry entry = list->entries[i];
        if (i + kSlotsAhead < list->count) FETCH_AHEAD(&list->slots[list->entries[i + kSlotsAhead].hash & mask]);
        if (list_find_indexed(list, entry.text, entry.length, entry.hash) != (size_t)-1) continue;
        list->entries[kept] = entry;
        list_index(list, kept);
        ++kept;
    }
    list->count = list->indexed = kept;
}

/* The list as a reader sees it: every entry added indexed, and none listed twice. Reading does
 * not change what the information holds, only how far its index has come. */
static const text_list *settled(const corvel_info *info, int list) {
    text_list *l = (text_list *)&info->lists[list];
    list_settle(l);
    return l;
}

size_t corvel_list_find(const text_list *list, const char *text) {
    text_scan scan;
    scan_text(list->code_page, text, &scan);
    return list_find_indexed(list, text, scan.length, scan.hash);
}

/* Puts text, scanned, at the end of the list: a copy unless the list borrows its texts; 0 when
 * out of memory. indexed: in the index at once, else waiting with the others. */
static int list_append_scanned(text_list *list, const char *text, const text_scan *scan, int indexed) {
    list_entry *entry;
    const char *kept;
    if (indexed) list_settle(list);
    if (!list_reserve(list)) return 0;
    if (!(kept = list->borrows_texts ? text : list_copy_text(list, text, scan->length))) return 0;
    entry = &list->entries[list->count++];
    entry->text = kept;
    entry->length = scan->length;
    entry->hash = scan->hash;
    if (indexed) {
        list_index(list, list->count - 1);
        list->indexed = list->count;
    } else if (list->count - list->indexed >= kWaitingBatch) {
        list_settle(list);
    }
    return 1;
}

int corvel_list_append(text_list *list, const char *text) {
    text_scan scan;
    scan_text(list->code_page, text, &scan);
    return list_append_scanned(list, text, &scan, 1);
}

int corvel_list_insert(text_list *list, size_t index, const char *text) {
    text_scan scan;
    char *copy;
    list_settle(list);
    scan_text(list->code_page, text, &scan);
    if (!list_reserve(list) || !(copy = list_copy_text(list, text, scan.length))) return 0;
    memmove(list->entries + index + 1, list->entries + index, (list->count - index) * sizeof *list->entries);
    list->entries[index].text = copy;
    list->entries[index].length = scan.length;
    list->entries[index].hash = scan.hash;
    list->indexed = ++list->count;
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
static const char *section_name_at_end(const char *text, size_t n) {
    static const size_t lengths[CORVEL_SECTION_COUNT] = {
        sizeof CORVEL_SECTION_SHARED - 1, sizeof CORVEL_SECTION_BACKUPS - 1, sizeof CORVEL_SECTION_FILES - 1,
        sizeof CORVEL_SECTION_DIRECTORIES - 1, sizeof CORVEL_SECTION_REGISTRY - 1};
    size_t i;
    /* Every name ends in its colon. */
    if (n == 0 || text[n - 1] != ':') return NULL;
    for (i = 0; i < CORVEL_SECTION_COUNT; ++i)
        if (n >= lengths[i] && memcmp(text + n - lengths[i], kSectionNames[i], lengths[i]) == 0) return kSectionNames[i];
    return NULL;
}

static corvel_result check_header_field(corvel_info *info, const char *field, const char *text) {
    char shortened[310];
    if (has_line_end(text))
        return corvel_fail(info, CORVEL_ERR_TEXT, "%s \"%s\": contains CR LF, which would end the header line", field,
                           corvel_shorten(text, shortened));
    return CORVEL_OK;
}

static corvel_result check_line(corvel_info *info, const char *what, const char *text, const text_scan *scan,
                                int is_record_field) {
    char shortened[310];
    const char *section;
    if (scan->line_end)
        return corvel_fail(info, CORVEL_ERR_TEXT, "%s \"%s\": contains CR LF, which would end the line", what,
                           corvel_shorten(text, shortened));
    if (is_record_field && scan->tab)
        return corvel_fail(info, CORVEL_ERR_TEXT, "%s \"%s\": contains a TAB, which separates the record's fields",
                           what, corvel_shorten(text, shortened));
    if (!is_record_field && (section = section_name_at_end(text, scan->length)) != NULL)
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

corvel_result corvel_info_reserve(corvel_info *info, corvel_list list, size_t count) {
    if (!info || (unsigned)list > CORVEL_LIST_DIRECTORIES) return CORVEL_ERR_ARGUMENT;
    info->error[0] = 0;
    if (!list_make_room(&info->lists[list], count))
        return corvel_fail(info, CORVEL_ERR_MEMORY, "out of memory for %lu %s entries", (unsigned long)count,
                           kListNames[list]);
    return CORVEL_OK;
}

corvel_result corvel_info_borrow_list_texts(corvel_info *info) {
    if (!info) return CORVEL_ERR_ARGUMENT;
    info->lists[CORVEL_LIST_SHARED].borrows_texts = 1;
    info->lists[CORVEL_LIST_FILES].borrows_texts = 1;
    info->lists[CORVEL_LIST_DIRECTORIES].borrows_texts = 1;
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
    if ((section = section_name_at_end(program, strlen(program))) != NULL)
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
    text_list *entries;
    text_scan scan;
    if (!info) return CORVEL_ERR_ARGUMENT;
    info->error[0] = 0;
    if (!path) return corvel_fail(info, CORVEL_ERR_ARGUMENT, "%s: no path given", kListNames[list]);
    entries = &info->lists[list];
    scan_text(entries->code_page, path, &scan);
    if ((result = check_line(info, kListNames[list], path, &scan, 0)) != CORVEL_OK) return result;
    /* Read from an uninstaller, every line stays; otherwise a line listed twice goes when the
     * list settles. */
    if (!list_append_scanned(entries, path, &scan, info->keeps_every_entry))
        return corvel_fail(info, CORVEL_ERR_MEMORY, "out of memory");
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
    text_scan path_scan, target_scan;
    if (!info) return CORVEL_ERR_ARGUMENT;
    info->error[0] = 0;
    if (!backup_path || !target_path) return corvel_fail(info, CORVEL_ERR_ARGUMENT, "backup: no path given");
    scan_text(info->code_page, backup_path, &path_scan);
    scan_text(info->lists[CORVEL_LIST_BACKUPS].code_page, target_path, &target_scan);
    if ((result = check_line(info, "backup path", backup_path, &path_scan, 1)) != CORVEL_OK ||
        (result = check_line(info, "backup target", target_path, &target_scan, 1)) != CORVEL_OK)
        return result;
    /* The record's last field, the write time's low half, ends the line: it is a number. */
    if (!info->keeps_every_entry &&
        list_find_indexed(&info->lists[CORVEL_LIST_BACKUPS], target_path, target_scan.length, target_scan.hash) !=
            (size_t)-1)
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
        for (k = 0; k < list->count; ++k) {
            text_scan scan;
            scan_text(code_page, list->entries[k].text, &scan);
            list->entries[k].hash = scan.hash;
        }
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
    return settled(info, list)->count;
}

const char *corvel_info_item(const corvel_info *info, corvel_list list, size_t index) {
    if (!info || (unsigned)list > CORVEL_LIST_DIRECTORIES || index >= settled(info, list)->count) return NULL;
    return info->lists[list].entries[index].text;
}

int corvel_info_contains(const corvel_info *info, corvel_list list, const char *path) {
    return corvel_info_find(info, list, path) != (size_t)-1;
}

size_t corvel_info_find(const corvel_info *info, corvel_list list, const char *path) {
    if (!info || !path || (unsigned)list > CORVEL_LIST_DIRECTORIES) return (size_t)-1;
    return corvel_list_find(settled(info, list), path);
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
        const char *d = list->entries[i].text;
        size_t m = list->entries[i].length;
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
        const text_list *older = settled(existing, list), *newer = settled(info, list);
        text_list *into = &merged->lists[list];
        for (k = 0; k < 2; ++k) {
            const corvel_info *source = k == 0 ? existing : info;
            const text_list *from = k == 0 ? older : newer;
            for (i = 0; i < from->count; ++i) {
                const char *item = from->entries[i].text;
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

/* The script is put together twice: once only to count its bytes, then into one buffer of
 * exactly that size. */
typedef struct out_buffer {
    unsigned char *bytes; /* NULL while counting */
    size_t length;
    int too_long; /* the count passed what a size_t holds */
} out_buffer;

static void count(out_buffer *out, size_t n) {
    if (out->length + n < out->length) out->too_long = 1;
    out->length += n;
}

static void put(out_buffer *out, const void *bytes, size_t n) {
    if (!out->bytes) {
        count(out, n);
        return;
    }
    memcpy(out->bytes + out->length, bytes, n);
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
    if (!out->bytes) {
        for (i = 0; i < list->count; ++i) count(out, list->entries[i].length + 2);
        return;
    }
    for (i = 0; i < list->count; ++i) {
        unsigned char *at = out->bytes + out->length;
        copy_bytes((char *)at, list->entries[i].text, list->entries[i].length);
        at[list->entries[i].length] = '\r';
        at[list->entries[i].length + 1] = '\n';
        out->length += list->entries[i].length + 2;
    }
}

static void put_script(out_buffer *out, const corvel_info *info) {
    size_t i;
    for (i = 0; i < 4; ++i) settled(info, (int)i);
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
    for (i = 0; i < 4; ++i) put_tree(out, &info->roots[i]);
}

corvel_result corvel_info_compose(const corvel_info *info, unsigned char **script, size_t *length) {
    out_buffer out = {NULL, 0, 0};
    if (!info || !script || !length) return CORVEL_ERR_ARGUMENT;
    *script = NULL;
    *length = 0;
    put_script(&out, info);
    if (out.too_long || !(out.bytes = (unsigned char *)malloc(out.length))) return CORVEL_ERR_MEMORY;
    *length = out.length;
    out.length = 0;
    put_script(&out, info);
    *script = out.bytes;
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

/* Four byte-wise sums modulo 256 in one word. */
static uint32_t add_bytes(uint32_t a, uint32_t b) {
    return ((a & 0x7F7F7F7Fu) + (b & 0x7F7F7F7Fu)) ^ ((a ^ b) & 0x80808080u);
}

#if WIDE
/* pairs pairs of eight-byte blocks: each byte gets its lane's add, which moves on by step_word's
 * byte twice a pair, and is summed into its lane. */
static WIDE_TARGET void wrap_pairs(const unsigned char *script, size_t pairs, uint32_t *add_low, uint32_t *add_high,
                                   uint32_t step_word, uint8_t *sums, unsigned char *out) {
    __m128i adds = _mm_set_epi32((int)add_bytes(*add_high, step_word), (int)add_bytes(*add_low, step_word),
                                 (int)*add_high, (int)*add_low);
    const __m128i step = _mm_set1_epi8((char)(uint8_t)(2 * (step_word & 0xFF)));
    __m128i lane_sums = _mm_setzero_si128();
    uint8_t bytes[16];
    size_t i;
    unsigned j;
    for (i = 0; i < pairs; ++i) {
        __m128i v = _mm_loadu_si128((const __m128i *)(const void *)(script + 16 * i));
        lane_sums = _mm_add_epi8(lane_sums, v);
        _mm_storeu_si128((__m128i *)(void *)(out + 16 * i), _mm_add_epi8(v, adds));
        adds = _mm_add_epi8(adds, step);
    }
    _mm_storeu_si128((__m128i *)(void *)bytes, adds);
    memcpy(add_low, bytes, 4);
    memcpy(add_high, bytes + 4, 4);
    _mm_storeu_si128((__m128i *)(void *)bytes, lane_sums);
    for (j = 0; j < 8; ++j) sums[j] = (uint8_t)(sums[j] + bytes[j] + bytes[8 + j]);
}
#endif

/* The sum of base + step * (i + 1) over the first length indices i of lane, modulo 256. */
static uint8_t lane_sum_of_adds(size_t length, unsigned lane, uint8_t step, uint8_t base) {
    uint32_t count = (uint32_t)(length / CORVEL_LAYER_LANES + (lane < length % CORVEL_LAYER_LANES));
    return (uint8_t)(count * base + step * (count * (lane + 1) + 4u * count * (count - 1)));
}

/* What corvel_wrap_layer twice gives, inner layer then outer, in one pass over the script:
 * length + 2 * CORVEL_LAYER_TRAILER_BYTES bytes into out, which may be script itself. A script
 * byte gets both layers' adds at once; the inner layer's check bytes are the script's lane sums
 * plus the sums of its adds, which need no pass of their own. */
static void wrap_both_layers(const unsigned char *script, size_t length, const corvel_layer_keys *keys,
                             unsigned char *out) {
    const unsigned lanes = CORVEL_LAYER_LANES;
    const uint8_t step = (uint8_t)(keys->inner_step + keys->outer_step);
    uint8_t adds[CORVEL_LAYER_LANES], script_sums[CORVEL_LAYER_LANES] = {0}, inner[CORVEL_LAYER_TRAILER_BYTES];
    uint8_t outer_sums[CORVEL_LAYER_LANES], outer_add;
    uint32_t add_low, add_high, step_word = (uint32_t)(uint8_t)(step * lanes) * 0x01010101u;
    size_t blocks = length / lanes, block = 0, i;
    unsigned j;
    for (j = 0; j < lanes; ++j) adds[j] = (uint8_t)(keys->inner_base + keys->outer_base + step * (j + 1));
    memcpy(&add_low, adds, 4);
    memcpy(&add_high, adds + 4, 4);
#if WIDE
    if (has_sse2()) {
        wrap_pairs(script, blocks / 2, &add_low, &add_high, step_word, script_sums, out);
        block = blocks / 2 * 2;
    }
#endif
    while (block < blocks) {
        /* 16-bit fields of lane sums, emptied before they can carry into each other. */
        uint32_t even_low = 0, odd_low = 0, even_high = 0, odd_high = 0, sums[2];
        size_t end = blocks - block > 256 ? block + 256 : blocks;
        for (; block < end; ++block) {
            uint32_t low, high;
            memcpy(&low, script + block * lanes, 4);
            memcpy(&high, script + block * lanes + 4, 4);
            even_low += low & 0x00FF00FFu;
            odd_low += (low >> 8) & 0x00FF00FFu;
            even_high += high & 0x00FF00FFu;
            odd_high += (high >> 8) & 0x00FF00FFu;
            low = add_bytes(low, add_low);
            high = add_bytes(high, add_high);
            memcpy(out + block * lanes, &low, 4);
            memcpy(out + block * lanes + 4, &high, 4);
            add_low = add_bytes(add_low, step_word);
            add_high = add_bytes(add_high, step_word);
        }
        sums[0] = (even_low & 0x00FF00FFu) | (odd_low & 0x00FF00FFu) << 8;
        sums[1] = (even_high & 0x00FF00FFu) | (odd_high & 0x00FF00FFu) << 8;
        for (j = 0; j < lanes; ++j) script_sums[j] = (uint8_t)(script_sums[j] + ((const uint8_t *)sums)[j]);
    }
    memcpy(adds, &add_low, 4);
    memcpy(adds + 4, &add_high, 4);
    for (i = blocks * lanes; i < length; ++i) {
        uint8_t byte = script[i];
        script_sums[i % lanes] = (uint8_t)(script_sums[i % lanes] + byte);
        out[i] = (uint8_t)(byte + adds[i % lanes]);
    }

    /* The inner layer's trailer, then the outer layer over it and its own trailer. */
    inner[0] = keys->inner_step;
    inner[1] = keys->inner_base;
    for (j = 0; j < lanes; ++j) {
        uint8_t inner_adds = lane_sum_of_adds(length, j, keys->inner_step, keys->inner_base);
        uint8_t outer_adds = lane_sum_of_adds(length, j, keys->outer_step, keys->outer_base);
        inner[2 + j] = (uint8_t)(script_sums[j] + inner_adds);
        outer_sums[j] = (uint8_t)(inner[2 + j] + outer_adds);
    }
    inner[2 + length % lanes] = (uint8_t)(inner[2 + length % lanes] + keys->inner_step);
    inner[2 + (length + 1) % lanes] = (uint8_t)(inner[2 + (length + 1) % lanes] + keys->inner_base);
    outer_add = (uint8_t)(keys->outer_base + keys->outer_step * (uint8_t)(length + 1));
    for (j = 0; j < CORVEL_LAYER_TRAILER_BYTES; ++j) {
        uint8_t byte = (uint8_t)(inner[j] + outer_add);
        out[length + j] = byte;
        outer_sums[(length + j) % lanes] = (uint8_t)(outer_sums[(length + j) % lanes] + byte);
        outer_add = (uint8_t)(outer_add + keys->outer_step);
    }
    i = length + CORVEL_LAYER_TRAILER_BYTES;
    out[i] = keys->outer_step;
    out[i + 1] = keys->outer_base;
    outer_sums[i % lanes] = (uint8_t)(outer_sums[i % lanes] + keys->outer_step);
    outer_sums[(i + 1) % lanes] = (uint8_t)(outer_sums[(i + 1) % lanes] + keys->outer_base);
    memcpy(out + i + 2, outer_sums, lanes);
}

/* The payload of a script composed elsewhere: the script wrapped, written straight into the
 * output. */
typedef struct script_payload {
    corvel_payload_source source;
    const unsigned char *script;
    size_t length;
    const corvel_layer_keys *keys;
} script_payload;

static void fill_from_script(const corvel_payload_source *source, unsigned char *payload) {
    const script_payload *p = (const script_payload *)source;
    wrap_both_layers(p->script, p->length, p->keys, payload);
}

/* The payload of an information: the script composed into the output, then wrapped in place. */
typedef struct info_payload {
    corvel_payload_source source;
    const corvel_info *info;
    size_t length;
    const corvel_layer_keys *keys;
} info_payload;

static void fill_from_info(const corvel_payload_source *source, unsigned char *payload) {
    const info_payload *p = (const info_payload *)source;
    out_buffer out = {NULL, 0, 0};
    out.bytes = payload;
    put_script(&out, p->info);
    wrap_both_layers(payload, p->length, p->keys, payload);
}

static int fits_in_uninstaller(size_t script_length, char *error, size_t error_size) {
    if (script_length <= 0xFFFFFFFFu - 2 * CORVEL_LAYER_TRAILER_BYTES - CORVEL_OFFSET_BYTES) return 1;
    if (error && error_size) snprintf(error, error_size, "the uninstaller and its information would pass 4 GB");
    return 0;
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
    script_payload payload;
    if (error && error_size) error[0] = 0;
    if (!stub_path || (!script && length) || !output_path) return CORVEL_ERR_ARGUMENT;
    if (!fits_in_uninstaller(length, error, error_size)) return CORVEL_ERR_TOO_LARGE;
    if (!keys) {
        corvel_draw_layer_keys(&drawn);
        keys = &drawn;
    }
    payload.source.fill = fill_from_script;
    payload.script = script;
    payload.length = length;
    payload.keys = keys;
    return corvel_attach_and_write(stub_path, &payload.source, length + 2 * CORVEL_LAYER_TRAILER_BYTES, output_path,
                                   form, placed, error, error_size);
}

corvel_result corvel_write_uninstaller(corvel_info *info, const char *stub_path, const char *output_path,
                                       const corvel_layer_keys *keys) {
    return corvel_write_uninstaller_ex(info, stub_path, output_path, keys, CORVEL_PE_FORM_AUTO, NULL);
}

corvel_result corvel_write_uninstaller_ex(corvel_info *info, const char *stub_path, const char *output_path,
                                          const corvel_layer_keys *keys, corvel_pe_form form, corvel_pe_place *placed) {
    corvel_layer_keys drawn;
    info_payload payload;
    out_buffer counted = {NULL, 0, 0};
    if (!info) return CORVEL_ERR_ARGUMENT;
    info->error[0] = 0;
    if (!stub_path || !output_path) return corvel_fail(info, CORVEL_ERR_ARGUMENT, "no stub or output path given");
    put_script(&counted, info);
    if (counted.too_long) return corvel_fail(info, CORVEL_ERR_MEMORY, "out of memory");
    if (!fits_in_uninstaller(counted.length, info->error, sizeof info->error)) return CORVEL_ERR_TOO_LARGE;
    if (!keys) {
        corvel_draw_layer_keys(&drawn);
        keys = &drawn;
    }
    payload.source.fill = fill_from_info;
    payload.info = info;
    payload.length = counted.length;
    payload.keys = keys;
    return corvel_attach_and_write(stub_path, &payload.source, counted.length + 2 * CORVEL_LAYER_TRAILER_BYTES,
                                   output_path, form, placed, info->error, sizeof info->error);
}
