/* Reading an existing product uninstaller's information back, with the uninstaller's own rules:
 * what it would refuse at start-up is refused here. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "info/format.h"
#include "tools/writer/writer_internal.h"

/* Takes the information text back out of a finished uninstaller: the file's last 4 bytes give its
   offset, two scrambling layers come off in place, and the five section headers split what
   remains. The path and the byte entry points both hand a writable buffer to read_bytes, which
   fills a new corvel_info. The text lists go through the same add functions for each line, while
   the registry section is binary and is walked recursively through a tree_reader. The layers must
   come off before the split, and any failure frees the partly filled information and leaves *out
   NULL. */
static const char *const kHeaders[CORVEL_SECTION_COUNT] = {
    CORVEL_SECTION_SHARED CORVEL_LINE_END, CORVEL_SECTION_BACKUPS CORVEL_LINE_END, CORVEL_SECTION_FILES CORVEL_LINE_END,
    CORVEL_SECTION_DIRECTORIES CORVEL_LINE_END, CORVEL_SECTION_REGISTRY CORVEL_LINE_END};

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

/* The search is bounded by end because the unscrambled text has no closing NUL. It gives the first
   match, which need not begin a line, or NULL once fewer than n bytes are left. */
static const unsigned char *find_bytes(const unsigned char *from, const unsigned char *end, const char *needle) {
    size_t n = strlen(needle);
    for (; (size_t)(end - from) >= n; ++from)
        if (*from == (unsigned char)needle[0] && memcmp(from, needle, n) == 0) return from;
    return NULL;
}

/* Adds the list's lines (each read up to its first NUL, as the uninstaller reads them; lines of
 * fewer than 3 bytes are no entries) through add. */
static corvel_result read_list(corvel_info *info, const unsigned char *p, const unsigned char *end,
                               corvel_result (*add)(corvel_info *, const char *)) {
    char *line;
    corvel_result result = CORVEL_OK;
    while (p < end && result == CORVEL_OK) {
        const unsigned char *stop = find_bytes(p, end, CORVEL_LINE_END);
        const unsigned char *line_end = stop ? stop : end;
        const unsigned char *nul = (const unsigned char *)memchr(p, 0, (size_t)(line_end - p));
        /* A NUL cuts the line short, but the next line still starts after the CR LF. A last line
           without CR LF runs up to end and is read as well. */
        size_t n = (size_t)((nul ? nul : line_end) - p);
        if (n >= CORVEL_SHORTEST_LINE) {
            if (!(line = (char *)malloc(n + 1))) return CORVEL_ERR_MEMORY;
            memcpy(line, p, n);
            line[n] = 0;
            result = add(info, line);
            free(line);
        }
        p = stop ? stop + 2 : end;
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

/* A cursor over the registry section. position never passes length, so length - position cannot
   wrap below zero. */
typedef struct tree_reader {
    const unsigned char *bytes;
    size_t length, position;
} tree_reader;

/* Numbers in the tree are big-endian, unlike the file's closing offset: 00 00 01 02 reads as 258.
   With fewer than 4 bytes left, nothing is consumed. */
static int read_number(tree_reader *r, uint32_t *value) {
    const unsigned char *b;
    if (r->length - r->position < 4) return 0;
    b = r->bytes + r->position;
    *value = (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
    r->position += 4;
    return 1;
}

/* Returns a pointer into the buffer itself, not a copy, so the name lasts only as long as the file
   bytes. The NUL must lie inside the section, otherwise the result is NULL. */
static const char *read_name(tree_reader *r) {
    const unsigned char *nul = (const unsigned char *)memchr(r->bytes + r->position, 0, r->length - r->position);
    const char *name = (const char *)r->bytes + r->position;
    if (!nul) return NULL;
    r->position = (size_t)(nul - r->bytes) + 1;
    return name;
}

/* 1 read, 0 malformed, -1 out of memory. */
static int read_tree(tree_reader *r, reg_key *key, unsigned depth) {
    /* A key is a value count, its values, a subkey count, then its subkeys. A value has its name
       before its flag, a subkey its flag before its name. */
    uint32_t values, subkeys, i, flag;
    const char *name;
    int got;
    if (!read_number(r, &values)) return 0;
    for (i = 0; i < values; ++i) {
        /* Each value needs at least its NUL and flag: a count the bytes cannot hold is damage. */
        if (!(name = read_name(r)) || !read_number(r, &flag)) return 0;
        if (!corvel_key_add_value(key, name, flag)) return -1;
    }
    if (!read_number(r, &subkeys)) return 0;
    for (i = 0; i < subkeys; ++i) {
        reg_key *child;
        /* An empty key name is refused, though an empty value name gets past this function. The
           depth limit also bounds the recursion, so damaged bytes cannot nest it without end. */
        if (!read_number(r, &flag) || !(name = read_name(r)) || !*name || depth + 1 > CORVEL_MAX_KEY_DEPTH) return 0;
        if (!(child = corvel_key_new_child(key, name))) return -1;
        child->flag = flag;
        child->listed = 1;
        /* Nothing is undone here on failure: the keys read so far stay in the tree until
           read_bytes frees the whole information. */
        if ((got = read_tree(r, child, depth + 1)) != 1) return got;
    }
    return 1;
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
    unsigned char *script;
    size_t offset, length, i;
    const unsigned char *end, *line_end, *sections[CORVEL_SECTION_COUNT + 1];
    const unsigned char *p;
    corvel_info *info = NULL;
    corvel_result result;
    char *fields[3] = {NULL, NULL, NULL};
    tree_reader tree;

    if (size < CORVEL_OFFSET_BYTES) {
        return damaged(error, error_size, path, "no uninstallation information");
    }
    /* Little-endian: closing bytes 00 10 00 00 give offset 4096. The size check above keeps size -
       4 from wrapping. */
    offset = (size_t)file[size - 4] | (size_t)file[size - 3] << 8 | (size_t)file[size - 2] << 16 |
             (size_t)file[size - 1] << 24;
    if (offset > size - CORVEL_OFFSET_BYTES) {
        return damaged(error, error_size, path, "the payload offset lies beyond the file");
    }
    script = file + offset;
    /* In a file of 1000 bytes with offset 600 the layers take 396 bytes, and 376 are left once
       both 10-byte trailers are gone. */
    length = size - CORVEL_OFFSET_BYTES - offset;
    /* The inner layer is readable only after the outer one is off, and its trailer is the end of
       the outer content. The first call also proves that length holds a trailer, so the
       subtraction cannot wrap. */
    if (!unscramble(script, length) || !unscramble(script, length - CORVEL_LAYER_TRAILER_BYTES)) {
        return damaged(error, error_size, path, "the information fails its check (corrupt, or none)");
    }
    length -= 2 * CORVEL_LAYER_TRAILER_BYTES;
    end = script + length;

    /* The five headers once each, in their order. */
    sections[0] = script;
    for (i = 0; i < CORVEL_SECTION_COUNT; ++i) {
        /* Each search starts behind the header before it, which enforces the order. sections[i +
           1] is the first byte after header i, so sections[1] is the shared list and sections[5]
           the registry tree. */
        const unsigned char *at = find_bytes(sections[i], end, kHeaders[i]);
        if (!at) return damaged(error, error_size, path, "the information lacks a section");
        sections[i + 1] = at + strlen(kHeaders[i]);
    }
    /* A header inside a list would move the uninstaller's split. */
    for (i = 1; i < CORVEL_SECTION_COUNT; ++i) {
        size_t k;
        /* List i ends where header i begins. The registry tree is left out of this search because
           it is binary and nothing is split off after it. */
        const unsigned char *body_end = sections[i + 1] - strlen(kHeaders[i]);
        for (k = 0; k < CORVEL_SECTION_COUNT; ++k)
            if (find_bytes(sections[i], body_end, kHeaders[k]))
                return damaged(error, error_size, path, "a section header stands twice");
    }

    /* Header line: up to its CR LF, fields split at NULs. */
    line_end = find_bytes(script, end, CORVEL_LINE_END);
    if (!line_end) line_end = end;
    /* Missing fields become empty strings, because p then stays at line_end. If malloc fails, the
       remaining fields keep their initial NULL, which the test below turns into a memory error. */
    for (p = script, i = 0; i < 3; ++i) {
        const unsigned char *stop = (const unsigned char *)memchr(p, 0, (size_t)(line_end - p));
        size_t n = (size_t)((stop ? stop : line_end) - p);
        if (!(fields[i] = (char *)malloc(n + 1))) break;
        memcpy(fields[i], p, n);
        fields[i][n] = 0;
        p = stop ? stop + 1 : line_end;
    }
    result = fields[0] && fields[1] && fields[2] ? corvel_info_create(&info, fields[0]) : CORVEL_ERR_MEMORY;
    if (result == CORVEL_OK) result = corvel_set_pre_uninstall(info, fields[1], fields[2]);
    /* The code page of the lines is not known here: two lines that one code page would fold
     * together may be two characters apart in another. A merge folds them as its information's. */
    if (result == CORVEL_OK) info->keeps_every_entry = 1;
    for (i = 0; i < 3; ++i) free(fields[i]);

    /* Each list runs only while result is still OK, so the first failure is the one reported. */
    if (result == CORVEL_OK)
        result = read_list(info, sections[1], sections[2] - strlen(kHeaders[1]), corvel_add_shared_file);
    if (result == CORVEL_OK) result = read_list(info, sections[2], sections[3] - strlen(kHeaders[2]), add_backup_line);
    if (result == CORVEL_OK) result = read_list(info, sections[3], sections[4] - strlen(kHeaders[3]), corvel_add_file);
    if (result == CORVEL_OK)
        result = read_list(info, sections[4], sections[5] - strlen(kHeaders[4]), corvel_add_directory);
    if (result != CORVEL_OK && result != CORVEL_ERR_MEMORY) {
        /* A line the writer would refuse cannot be carried into a new uninstaller. */
        if (error && error_size) snprintf(error, error_size, "%s: %s", path, info ? info->error : "");
        /* The message above reads info->error, so the information may be freed only after it is
           written. */
        corvel_info_free(info);
        return CORVEL_ERR_EXISTING_INFO;
    }
    if (result == CORVEL_OK) {
        tree.bytes = sections[5];
        tree.length = (size_t)(end - sections[5]);
        tree.position = 0;
        /* An empty registry section is accepted and leaves all four roots empty. Otherwise all
           four trees must be there, at least 8 bytes each for two zero counts; bytes after the
           fourth are ignored. */
        for (i = 0; i < 4 && tree.length && result == CORVEL_OK; ++i) {
            int got = read_tree(&tree, &info->roots[i], 0);
            if (got < 0) result = CORVEL_ERR_MEMORY;
            if (got == 0) {
                corvel_info_free(info);
                return damaged(error, error_size, path, "the registry tree is incomplete");
            }
        }
    }
    /* Only lack of memory arrives here as a failure, from the lists or from the tree. */
    if (result != CORVEL_OK) {
        corvel_info_free(info);
        if (error && error_size) snprintf(error, error_size, "out of memory");
        return result;
    }
    info->error[0] = 0;
    /* Keeping every entry applies only while reading; it is switched off before the caller gets
       the information. */
    info->keeps_every_entry = 0;
    *out = info;
    return CORVEL_OK;
}
