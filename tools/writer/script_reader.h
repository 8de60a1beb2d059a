/* Reading an unscrambled script as the uninstaller reads it, for the tools that report on one
 * or take it back: where the header line, the section headers, each list line and each part of
 * the registry tree stand (offsets into the bytes given), and the first way in which the script
 * is not what the uninstaller accepts. It only reads: every text it reports stays in the caller's
 * bytes. The facts of the format are info/format.h's. */
#ifndef CORVEL_SCRIPT_READER_H
#define CORVEL_SCRIPT_READER_H

#include <stddef.h>
#include <stdint.h>

#include "info/format.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum corvel_layout_result {
    CORVEL_LAYOUT_OK = 0,
    CORVEL_LAYOUT_MISSING = 1,      /* header number `section` stands nowhere */
    CORVEL_LAYOUT_OUT_OF_ORDER = 2, /* header number `section` first stands before the one before it */
    CORVEL_LAYOUT_TWICE = 3         /* a list's header stands twice before the registry's */
} corvel_layout_result;

typedef struct corvel_script_layout {
    size_t line_end;                             /* the header line's end: its CR LF, or the script's end */
    size_t header_at[CORVEL_SECTION_COUNT];      /* where each section header begins */
    size_t body_start[CORVEL_SECTION_COUNT];     /* each section's bytes, after its header's CR LF, */
    size_t body_end[CORVEL_SECTION_COUNT];       /* up to the next header (the registry's: the end) */
    unsigned section;                            /* which header a failure names */
} corvel_script_layout;

/* The uninstaller's rule: the five headers once each in their order, none of the four lists'
 * headers twice before the registry's (the tree is binary and may hold any bytes). line_end is
 * set whatever the result; the rest only with CORVEL_LAYOUT_OK. */
corvel_layout_result corvel_read_layout(const unsigned char *script, size_t length, corvel_script_layout *layout);

/* Field number index (0: product name, 1: pre-uninstall code, 2: program) of the header line
 * [0, line_end), split at its NULs: [*start, *end), empty at line_end when the line holds fewer.
 * Returns how many fields the line holds (its NULs + 1). */
unsigned corvel_header_field(const unsigned char *script, size_t line_end, unsigned index, size_t *start, size_t *end);

/* One line of a list: its bytes before the CR LF that ends it, or to the section's end. */
typedef struct corvel_list_line {
    size_t offset, length;
    size_t nul;  /* the length before its first NUL: length when it holds none */
    int ended;   /* a CR LF ends it */
} corvel_list_line;

/* The line at *position of a section that ends at end, and *position moved past it; 0 when no
 * byte is left. */
int corvel_next_line(const unsigned char *script, size_t end, size_t *position, corvel_list_line *line);

/* The registry tree, item by item: each root in turn (CORVEL_TREE_ROOT), its values, then its
 * keys, each key followed by its own values and keys and CORVEL_TREE_KEY_END. */
typedef enum corvel_tree_kind {
    CORVEL_TREE_ROOT = 0,
    CORVEL_TREE_VALUE = 1,
    CORVEL_TREE_KEY = 2,
    CORVEL_TREE_KEY_END = 3,
    CORVEL_TREE_DONE = 4,   /* the fourth root's tree is complete; bytes may follow it */
    CORVEL_TREE_BROKEN = 5  /* the tree is not complete: problem says how; the walk goes no further */
} corvel_tree_kind;

typedef enum corvel_tree_problem {
    CORVEL_TREE_NUMBER_CUT = 1, /* a number at offset needs 4 bytes, left are left */
    CORVEL_TREE_NAME_CUT = 2,   /* the name at offset has no NUL */
    CORVEL_TREE_TOO_MANY = 3,   /* the count at offset announces more entries than the left bytes after it hold */
    CORVEL_TREE_EMPTY_NAME = 4, /* the key name ending at offset is empty: it would open its parent */
    CORVEL_TREE_TOO_DEEP = 5    /* the key at offset lies deeper than CORVEL_MAX_KEY_DEPTH */
} corvel_tree_problem;

typedef enum corvel_tree_number {
    CORVEL_VALUE_COUNT = 0,
    CORVEL_VALUE_FLAG = 1,
    CORVEL_SUBKEY_COUNT = 2,
    CORVEL_KEY_FLAG = 3
} corvel_tree_number;

typedef struct corvel_tree_item {
    corvel_tree_kind kind;
    size_t offset;              /* where the item begins (a problem: where it is) */
    const unsigned char *name;  /* a value's or key's name, name_length bytes before its NUL */
    size_t name_length;
    uint32_t flag;
    unsigned root;              /* 0-3: HKCR, HKCU, HKLM, HKU */
    unsigned depth;             /* keys below the root: 1 for a key of the root; a value, its key's */
    corvel_tree_problem problem;
    corvel_tree_number number;  /* the number that a problem is about */
    uint32_t count;             /* CORVEL_TREE_TOO_MANY: the count */
    size_t left;                /* CORVEL_TREE_NUMBER_CUT and _TOO_MANY: the bytes left */
} corvel_tree_item;

typedef struct corvel_tree_level {
    uint32_t values_left, subkeys_left;
    int phase; /* 0: before the value count, 1: values, 2: before the subkey count, 3: subkeys */
} corvel_tree_level;

typedef struct corvel_tree_walk {
    const unsigned char *bytes;
    size_t length, position;    /* position: after the last item given */
    unsigned root, levels;      /* levels on the stack: the root's own, then one per key */
    int key_pending;            /* the key last given gets its level on the next call */
    int broken;
    corvel_tree_item last;
    corvel_tree_level stack[CORVEL_MAX_KEY_DEPTH + 2];
} corvel_tree_walk;

/* A walk of the registry section's bytes [tree, tree + length), offsets counted from tree. */
void corvel_tree_begin(corvel_tree_walk *walk, const unsigned char *tree, size_t length);
/* The next item into *item; its kind is returned. */
corvel_tree_kind corvel_tree_next(corvel_tree_walk *walk, corvel_tree_item *item);

#ifdef __cplusplus
}
#endif

#endif
