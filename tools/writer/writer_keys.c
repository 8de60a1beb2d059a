/* The registry tree of the information: key paths split into their root and key names, the
 * keys made on the way down, keys listed for deletion and their values. */
#include <stdlib.h>
#include <string.h>

#include "info/format.h"
#include "tools/writer/writer_internal.h"

static const char *const kRootLongNames[CORVEL_ROOT_COUNT] = {CORVEL_ROOT_CLASSES_ROOT, CORVEL_ROOT_CURRENT_USER,
                                                              CORVEL_ROOT_LOCAL_MACHINE, CORVEL_ROOT_USERS};
static const char *const kRootShortNames[CORVEL_ROOT_COUNT] = {"HKCR", "HKCU", "HKLM", "HKU"};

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

/* The next backslash that is a character of its own, never the second byte of one. */
static const char *find_separator(unsigned code_page, const char *p) {
    for (; *p; ++p) {
        if (*p == '\\') return p;
        if (corvel_is_lead_byte(code_page, (unsigned char)*p) && p[1]) ++p;
    }
    return NULL;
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
    for (i = 0; i < CORVEL_ROOT_COUNT; ++i) {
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
