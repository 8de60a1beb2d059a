/* Reading an existing product uninstaller's information back, with the uninstaller's own rules:
 * what it would refuse at start-up is refused here. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "info/format.h"
#include "tools/writer/script_reader.h"
#include "tools/writer/writer_internal.h"

/* Checks and removes one layer in place; its content is then length - 10 bytes. */
static int unscramble(unsigned char *layer, size_t length) {
    /* The sums also cover the step and start bytes after the content, so damage to those is
       noticed too. They are compared before anything is changed, so a layer that fails stays as it
       was. */
    uint8_t sums[CORVEL_LAYER_LANES] = {0};
    uint8_t step, added;
    size_t i, body;
    if (length < CORVEL_LAYER_TRAILER_BYTES) return 0;
    body = length - CORVEL_LAYER_TRAILER_BYTES;
    for (i = 0; i < length - CORVEL_LAYER_LANES; ++i)
        sums[i % CORVEL_LAYER_LANES] = (uint8_t)(sums[i % CORVEL_LAYER_LANES] + layer[i]);
    if (memcmp(sums, layer + length - CORVEL_LAYER_LANES, CORVEL_LAYER_LANES) != 0) return 0;
    step = layer[body];
    /* The subtracted amount starts at step plus start and grows by step for each byte, modulo 256.
       With step 3 and start 5, the first three bytes lose 8, 11 and 14. */
    added = (uint8_t)(step + layer[body + 1]);
    for (i = 0; i < body; ++i) {
        layer[i] = (uint8_t)(layer[i] - added);
        added = (uint8_t)(added + step);
    }
    return 1;
}

/* Adds the list's lines through add: each read up to its first NUL, as the uninstaller reads
 * them; lines of fewer than CORVEL_SHORTEST_LINE bytes are no entries. */
static corvel_result read_list(corvel_info *info, const unsigned char *script, size_t start, size_t end,
                               corvel_result (*add)(corvel_info *, const char *)) {
    corvel_list_line line;
    corvel_result result = CORVEL_OK;
    while (result == CORVEL_OK && corvel_next_line(script, end, &start, &line)) {
        char *text;
        if (line.nul < CORVEL_SHORTEST_LINE) continue;
        if (!(text = (char *)malloc(line.nul + 1))) return CORVEL_ERR_MEMORY;
        memcpy(text, script + line.offset, line.nul);
        text[line.nul] = 0;
        result = add(info, text);
        free(text);
    }
    return result;
}

/* Leading white space and one sign are accepted, and reading stops at the first other character.
   No digits give 0, and large values wrap modulo 2^32: "4294967297" gives 1 and "-1" gives
   4294967295. */
static uint32_t parse_decimal(const char *p) {
    uint32_t value = 0;
    int negative = 0;
    while (*p == ' ' || (*p >= 0x09 && *p <= 0x0D)) ++p;
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    while (*p >= '0' && *p <= '9') value = value * 10u + (uint32_t)(*p++ - '0');
    return negative ? 0u - value : value;
}

/* One record: six TAB-separated fields; with too few TABs every later field is what remains. */
static corvel_result add_backup_line(corvel_info *info, const char *line) {
    char *copy = corvel_copy_text(line), *fields[6];
    char *rest;
    int i;
    corvel_result result;
    if (!copy) return CORVEL_ERR_MEMORY;
    rest = copy;
    /* Without a TAB, rest stays where it is, so "a", "b" and "5" separated by two TABs make fields
       2 to 5 all "5". TABs after the fifth stay in the last field, where parse_decimal stops at
       them. */
    for (i = 0; i < 5; ++i) {
        char *tab = strchr(rest, '\t');
        fields[i] = rest;
        if (tab) {
            *tab = 0;
            rest = tab + 1;
        }
    }
    fields[5] = rest;
    result = corvel_add_backup(info, fields[0], fields[1], parse_decimal(fields[2]), parse_decimal(fields[3]),
                               parse_decimal(fields[4]), parse_decimal(fields[5]));
    free(copy);
    return result;
}

/* The tree walked into the information's roots. 1 read, 0 incomplete, -1 out of memory. */
static int read_tree(corvel_info *info, const unsigned char *tree, size_t length) {
    corvel_tree_walk *walk = (corvel_tree_walk *)malloc(sizeof *walk);
    reg_key *path[CORVEL_MAX_KEY_DEPTH + 1];
    corvel_tree_item item;
    int got = 0;
    if (!walk) return -1;
    corvel_tree_begin(walk, tree, length);
    for (;;) {
        corvel_tree_kind kind = corvel_tree_next(walk, &item);
        char *name = NULL;
        if (kind == CORVEL_TREE_DONE) got = 1;
        if (kind == CORVEL_TREE_DONE || kind == CORVEL_TREE_BROKEN) break;
        if (kind == CORVEL_TREE_ROOT) path[0] = &info->roots[item.root];
        if (kind != CORVEL_TREE_VALUE && kind != CORVEL_TREE_KEY) continue;
        if (!(name = (char *)malloc(item.name_length + 1))) {
            got = -1;
            break;
        }
        memcpy(name, item.name, item.name_length);
        name[item.name_length] = 0;
        if (kind == CORVEL_TREE_VALUE) {
            if (!corvel_key_add_value(path[item.depth], name, item.flag)) got = -1;
        } else if ((path[item.depth] = corvel_key_new_child(path[item.depth - 1], name)) != NULL) {
            path[item.depth]->flag = item.flag;
            path[item.depth]->listed = 1;
        } else {
            got = -1;
        }
        free(name);
        if (got < 0) break;
    }
    free(walk);
    return got;
}

/* The buffer stays the caller's to free, on success as on failure. *out is set only on success, so
   callers clear it first. */
static corvel_result read_bytes(corvel_info **out, unsigned char *file, size_t size, const char *path, char *error,
                                size_t error_size);

/* Returns the result code so that a refusal is one return statement. It frees nothing, so a caller
   that already holds an information must free that first. */
static corvel_result damaged(char *error, size_t error_size, const char *path, const char *what) {
    char shortened[310];
    if (error && error_size) snprintf(error, error_size, "%s: %s", corvel_shorten(path, shortened), what);
    return CORVEL_ERR_EXISTING_INFO;
}

corvel_result corvel_info_read_uninstaller(corvel_info **out, const char *path, char *error, size_t error_size) {
    unsigned char *file;
    size_t size;
    corvel_result result;
    if (error && error_size) error[0] = 0;
    if (!out || !path) return CORVEL_ERR_ARGUMENT;
    *out = NULL;
    if ((result = corvel_read_file(path, &file, &size, CORVEL_ERR_EXISTING, error, error_size)) != CORVEL_OK)
        return result;
    result = read_bytes(out, file, size, path, error, error_size);
    free(file);
    return result;
}

corvel_result corvel_info_read_uninstaller_bytes(corvel_info **out, const unsigned char *bytes, size_t size,
                                                 char *error, size_t error_size) {
    unsigned char *copy;
    corvel_result result;
    if (error && error_size) error[0] = 0;
    if (!out || (!bytes && size)) return CORVEL_ERR_ARGUMENT;
    *out = NULL;
    /* Unscrambling writes into the buffer, so the caller's const bytes are copied. One byte is
       asked for when size is 0, since malloc(0) may give NULL and would pass for lack of memory;
       the empty input is then refused for having no information. */
    if (!(copy = (unsigned char *)malloc(size ? size : 1))) return CORVEL_ERR_MEMORY;
    if (size) memcpy(copy, bytes, size);
    result = read_bytes(out, copy, size, "the uninstaller", error, error_size);
    free(copy);
    return result;
}

/* Reads the information from file, the whole uninstaller's bytes, which it changes. */
static corvel_result read_bytes(corvel_info **out, unsigned char *file, size_t size, const char *path, char *error,
                                size_t error_size) {
    static corvel_result (*const kAdd[4])(corvel_info *, const char *) = {corvel_add_shared_file, add_backup_line,
                                                                          corvel_add_file, corvel_add_directory};
    unsigned char *script;
    size_t offset, length, i;
    corvel_script_layout layout;
    corvel_layout_result found;
    corvel_info *info = NULL;
    corvel_result result;
    char *fields[3] = {NULL, NULL, NULL};
    int got;

    if (size < CORVEL_OFFSET_BYTES) return damaged(error, error_size, path, "no uninstallation information");
    offset = (size_t)file[size - 4] | (size_t)file[size - 3] << 8 | (size_t)file[size - 2] << 16 |
             (size_t)file[size - 1] << 24;
    if (offset > size - CORVEL_OFFSET_BYTES)
        return damaged(error, error_size, path, "the payload offset lies beyond the file");
    script = file + offset;
    length = size - CORVEL_OFFSET_BYTES - offset;
    if (!unscramble(script, length) || !unscramble(script, length - CORVEL_LAYER_TRAILER_BYTES))
        return damaged(error, error_size, path, "the information fails its check (corrupt, or none)");
    length -= 2 * CORVEL_LAYER_TRAILER_BYTES;

    /* The five headers once each, in their order, as the uninstaller splits the script. */
    found = corvel_read_layout(script, length, &layout);
    if (found == CORVEL_LAYOUT_MISSING) return damaged(error, error_size, path, "the information lacks a section");
    if (found == CORVEL_LAYOUT_OUT_OF_ORDER)
        return damaged(error, error_size, path, "a section header stands before the one it follows");
    if (found == CORVEL_LAYOUT_TWICE) return damaged(error, error_size, path, "a section header stands twice");

    /* Header line: up to its CR LF, fields split at NULs. */
    for (i = 0; i < 3; ++i) {
        size_t start, end;
        corvel_header_field(script, layout.line_end, (unsigned)i, &start, &end);
        if (!(fields[i] = (char *)malloc(end - start + 1))) break;
        memcpy(fields[i], script + start, end - start);
        fields[i][end - start] = 0;
    }
    result = fields[0] && fields[1] && fields[2] ? corvel_info_create(&info, fields[0]) : CORVEL_ERR_MEMORY;
    if (result == CORVEL_OK) result = corvel_set_pre_uninstall(info, fields[1], fields[2]);
    /* The code page of the lines is not known here: two lines that one code page would fold
     * together may be two characters apart in another. A merge folds them as its information's. */
    if (result == CORVEL_OK) info->keeps_every_entry = 1;
    for (i = 0; i < 3; ++i) free(fields[i]);

    for (i = 0; i < 4 && result == CORVEL_OK; ++i)
        result = read_list(info, script, layout.body_start[i], layout.body_end[i], kAdd[i]);
    if (result != CORVEL_OK && result != CORVEL_ERR_MEMORY) {
        /* A line the writer would refuse cannot be carried into a new uninstaller. */
        if (error && error_size) snprintf(error, error_size, "%s: %s", path, info ? info->error : "");
        corvel_info_free(info);
        return CORVEL_ERR_EXISTING_INFO;
    }
    if (result == CORVEL_OK && layout.body_end[4] > layout.body_start[4]) {
        /* An empty registry section is no registry work at all; the uninstaller accepts it. */
        got = read_tree(info, script + layout.body_start[4], layout.body_end[4] - layout.body_start[4]);
        if (got < 0) result = CORVEL_ERR_MEMORY;
        if (got == 0) {
            corvel_info_free(info);
            return damaged(error, error_size, path, "the registry tree is incomplete");
        }
    }
    if (result != CORVEL_OK) {
        corvel_info_free(info);
        if (error && error_size) snprintf(error, error_size, "out of memory");
        return result;
    }
    info->error[0] = 0;
    info->keeps_every_entry = 0;
    *out = info;
    return CORVEL_OK;
}
