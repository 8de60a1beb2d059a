/* Reading an unscrambled script as the uninstaller reads it (script_reader.h). */
#include "tools/writer/script_reader.h"

#include <string.h>

static const char *const kHeaders[CORVEL_SECTION_COUNT] = {
    CORVEL_SECTION_SHARED CORVEL_LINE_END, CORVEL_SECTION_BACKUPS CORVEL_LINE_END, CORVEL_SECTION_FILES CORVEL_LINE_END,
    CORVEL_SECTION_DIRECTORIES CORVEL_LINE_END, CORVEL_SECTION_REGISTRY CORVEL_LINE_END};

/* The first CR LF at or after from, or length. */
static size_t find_line_end(const unsigned char *script, size_t length, size_t from) {
    size_t i;
    for (i = from; i + 1 < length; ++i)
        if (script[i] == '\r' && script[i + 1] == '\n') return i;
    return length;
}

/* The first copy of text at or after from, or length. */
static size_t find_text(const unsigned char *script, size_t length, size_t from, const char *text) {
    size_t n = strlen(text), i;
    for (i = from; i + n <= length; ++i)
        if (memcmp(script + i, text, n) == 0) return i;
    return length;
}

/* Where the uninstaller's rule fails: the headers' first copies from the start, in turn. */
static corvel_layout_result diagnose(const unsigned char *script, size_t length, corvel_script_layout *layout) {
    size_t previous = 0;
    unsigned i;
    for (i = 0; i < CORVEL_SECTION_COUNT; ++i) {
        size_t at = find_text(script, length, 0, kHeaders[i]);
        layout->section = i;
        if (at == length) return CORVEL_LAYOUT_MISSING;
        if (i > 0 && at < previous) return CORVEL_LAYOUT_OUT_OF_ORDER;
        previous = at;
    }
    return CORVEL_LAYOUT_TWICE;
}

corvel_layout_result corvel_read_layout(const unsigned char *script, size_t length, corvel_script_layout *layout) {
    unsigned seen[CORVEL_SECTION_COUNT - 1] = {0, 0, 0, 0}, next = 0, i;
    size_t from = 0, q;
    layout->line_end = find_line_end(script, length, 0);
    layout->section = 0;
    /* Every header ends in ":" CR LF: each place where one could end, in one pass. */
    for (q = 0; q + 3 <= length; ++q) {
        if (script[q] != ':' || script[q + 1] != '\r' || script[q + 2] != '\n') continue;
        for (i = 0; i < CORVEL_SECTION_COUNT; ++i) {
            size_t name_length = strlen(kHeaders[i]) - 3;
            if (q < name_length || memcmp(script + q - name_length, kHeaders[i], name_length) != 0) continue;
            if (i == next && q - name_length >= from) {
                layout->header_at[i] = q - name_length;
                layout->body_start[i] = q + 3;
                if (i > 0) layout->body_end[i - 1] = layout->header_at[i];
                if (i == CORVEL_SECTION_COUNT - 1) {
                    layout->body_end[i] = length;
                    return CORVEL_LAYOUT_OK;
                }
                ++next;
                from = q + 3;
            }
            if (i < CORVEL_SECTION_COUNT - 1 && ++seen[i] > 1) return diagnose(script, length, layout);
        }
    }
    return diagnose(script, length, layout);
}

unsigned corvel_header_field(const unsigned char *script, size_t line_end, unsigned index, size_t *start,
                             size_t *end) {
    unsigned fields = 1, field = 0;
    size_t i, begins = 0;
    *start = *end = line_end;
    for (i = 0; i <= line_end; ++i) {
        if (i < line_end && script[i] != 0) continue;
        if (field == index) {
            *start = begins;
            *end = i;
        }
        if (i < line_end) ++fields;
        ++field;
        begins = i + 1;
    }
    return fields;
}

int corvel_next_line(const unsigned char *script, size_t end, size_t *position, corvel_list_line *line) {
    size_t stop;
    const unsigned char *nul;
    if (*position >= end) return 0;
    stop = find_line_end(script, end, *position);
    line->offset = *position;
    line->length = stop - *position;
    line->ended = stop < end;
    nul = (const unsigned char *)memchr(script + line->offset, 0, line->length);
    line->nul = nul ? (size_t)(nul - (script + line->offset)) : line->length;
    *position = line->ended ? stop + 2 : end;
    return 1;
}

void corvel_tree_begin(corvel_tree_walk *walk, const unsigned char *tree, size_t length) {
    memset(walk, 0, sizeof *walk);
    walk->bytes = tree;
    walk->length = length;
}

static corvel_tree_kind broken(corvel_tree_walk *walk, corvel_tree_item *item, corvel_tree_problem problem,
                               corvel_tree_number number, size_t offset) {
    item->kind = CORVEL_TREE_BROKEN;
    item->problem = problem;
    item->number = number;
    item->offset = offset;
    item->left = walk->length - walk->position;
    walk->broken = 1;
    walk->last = *item;
    return CORVEL_TREE_BROKEN;
}

static int read_number(corvel_tree_walk *walk, uint32_t *value) {
    const unsigned char *b = walk->bytes + walk->position;
    if (walk->length - walk->position < 4) return 0;
    *value = (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
    walk->position += 4;
    return 1;
}

static int read_name(corvel_tree_walk *walk, corvel_tree_item *item) {
    const unsigned char *at = walk->bytes + walk->position;
    const unsigned char *nul = (const unsigned char *)memchr(at, 0, walk->length - walk->position);
    if (!nul) return 0;
    item->name = at;
    item->name_length = (size_t)(nul - at);
    walk->position += item->name_length + 1;
    return 1;
}

/* A count, checked against the bytes after it. 1 read; else the walk is broken. */
static int read_count(corvel_tree_walk *walk, corvel_tree_item *item, corvel_tree_number number, uint32_t smallest,
                      uint32_t *count) {
    if (!read_number(walk, count)) {
        broken(walk, item, CORVEL_TREE_NUMBER_CUT, number, walk->position);
        return 0;
    }
    if (*count > (walk->length - walk->position) / smallest) {
        item->count = *count;
        broken(walk, item, CORVEL_TREE_TOO_MANY, number, walk->position - 4);
        return 0;
    }
    return 1;
}

corvel_tree_kind corvel_tree_next(corvel_tree_walk *walk, corvel_tree_item *item) {
    corvel_tree_level *level;
    memset(item, 0, sizeof *item);
    if (walk->broken) {
        *item = walk->last;
        return CORVEL_TREE_BROKEN;
    }
    item->root = walk->root < CORVEL_ROOT_COUNT ? walk->root : CORVEL_ROOT_COUNT - 1;
    if (walk->key_pending) {
        /* The key given last: its name must open a key, and the registry nests only so deep. */
        walk->key_pending = 0;
        if (walk->last.name_length == 0)
            return broken(walk, item, CORVEL_TREE_EMPTY_NAME, CORVEL_KEY_FLAG, walk->position - 1);
        if (walk->levels > CORVEL_MAX_KEY_DEPTH)
            return broken(walk, item, CORVEL_TREE_TOO_DEEP, CORVEL_KEY_FLAG, walk->last.offset);
        memset(&walk->stack[walk->levels++], 0, sizeof walk->stack[0]);
    }
    for (;;) {
        if (walk->levels == 0) {
            if (walk->root == CORVEL_ROOT_COUNT) {
                item->kind = CORVEL_TREE_DONE;
                item->offset = walk->position;
                return CORVEL_TREE_DONE;
            }
            memset(&walk->stack[walk->levels++], 0, sizeof walk->stack[0]);
            item->kind = CORVEL_TREE_ROOT;
            item->root = walk->root;
            item->offset = walk->position;
            return CORVEL_TREE_ROOT;
        }
        level = &walk->stack[walk->levels - 1];
        item->depth = walk->levels - 1;
        item->offset = walk->position;
        switch (level->phase) {
        case 0:
            if (!read_count(walk, item, CORVEL_VALUE_COUNT, CORVEL_SMALLEST_VALUE_ENTRY, &level->values_left))
                return CORVEL_TREE_BROKEN;
            level->phase = 1;
            continue;
        case 1:
            if (!level->values_left) {
                level->phase = 2;
                continue;
            }
            --level->values_left;
            if (!read_name(walk, item)) return broken(walk, item, CORVEL_TREE_NAME_CUT, CORVEL_VALUE_FLAG, walk->position);
            if (!read_number(walk, &item->flag))
                return broken(walk, item, CORVEL_TREE_NUMBER_CUT, CORVEL_VALUE_FLAG, walk->position);
            item->kind = CORVEL_TREE_VALUE;
            return CORVEL_TREE_VALUE;
        case 2:
            if (!read_count(walk, item, CORVEL_SUBKEY_COUNT, CORVEL_SMALLEST_KEY_ENTRY, &level->subkeys_left))
                return CORVEL_TREE_BROKEN;
            level->phase = 3;
            continue;
        default:
            if (!level->subkeys_left) {
                --walk->levels;
                if (walk->levels == 0) {
                    ++walk->root;
                    continue;
                }
                item->kind = CORVEL_TREE_KEY_END;
                item->depth = walk->levels;
                return CORVEL_TREE_KEY_END;
            }
            --level->subkeys_left;
            item->depth = walk->levels;
            if (!read_number(walk, &item->flag))
                return broken(walk, item, CORVEL_TREE_NUMBER_CUT, CORVEL_KEY_FLAG, walk->position);
            if (!read_name(walk, item)) return broken(walk, item, CORVEL_TREE_NAME_CUT, CORVEL_KEY_FLAG, walk->position);
            item->kind = CORVEL_TREE_KEY;
            walk->key_pending = 1;
            walk->last = *item;
            return CORVEL_TREE_KEY;
        }
    }
}
