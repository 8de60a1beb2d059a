/* The union of a new install's information with the one an existing uninstaller holds. */
#include <stdlib.h>
#include <string.h>

#include "tools/writer/writer_internal.h"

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

/* True when text ends with a backslash that is a character of its own. */
static int ends_with_separator(unsigned code_page, const char *text, size_t length) {
    size_t i = 0, last = length;
    while (i < length) {
        last = i;
        i += corvel_is_lead_byte(code_page, (unsigned char)text[i]) && i + 1 < length ? 2 : 1;
    }
    return last < length && last == length - 1 && text[last] == '\\';
}

/* Where a directory that only the new information lists goes: before the first directory that
 * holds it, so that the removal empties it first. */
static size_t directory_place(const text_list *list, const char *path, unsigned code_page) {
    size_t i, n = strlen(path);
    for (i = 0; i < list->count; ++i) {
        const char *d = list->entries[i].text;
        size_t m = list->entries[i].length;
        if (m < n && (path[m] == '\\' || ends_with_separator(code_page, d, m)) &&
            corvel_equal_folded_prefix(code_page, d, path, m))
            return i;
    }
    return list->count;
}

/* A target that both back up: the existing record's copy holds the original, so its path stays;
 * the version and time become those of the file that the newer install left at the target,
 * which the uninstaller compares before it restores. A different copy that the newer install
 * made (of the product's own earlier file) is one of the product's files. */
static int take_newer_backups(corvel_info *merged, const corvel_info *info) {
    const text_list *newer = &info->lists[CORVEL_LIST_BACKUPS];
    size_t i;
    for (i = 0; i < newer->count; ++i) {
        const backup_entry *b = &info->backups[i];
        backup_entry *kept;
        /* Of records read back from an uninstaller, the first of a target stands for it. */
        if (corvel_list_find(newer, newer->entries[i].text) != i) continue;
        kept = &merged->backups[corvel_list_find(&merged->lists[CORVEL_LIST_BACKUPS], newer->entries[i].text)];
        kept->version_ms = b->version_ms;
        kept->version_ls = b->version_ls;
        kept->time_high = b->time_high;
        kept->time_low = b->time_low;
        if (!corvel_equal_folded(merged->code_page, kept->backup_path, b->backup_path) &&
            corvel_list_find(&merged->lists[CORVEL_LIST_FILES], b->backup_path) == (size_t)-1 &&
            !corvel_list_append(&merged->lists[CORVEL_LIST_FILES], b->backup_path))
            return 0;
    }
    return 1;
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
        text_list *into = &merged->lists[list];
        for (k = 0; k < 2; ++k) {
            const corvel_info *source = k == 0 ? existing : info;
            const text_list *from = &source->lists[list];
            for (i = 0; i < from->count; ++i) {
                const char *item = from->entries[i].text;
                if (corvel_list_find(into, item) != (size_t)-1) continue;
                if (list == CORVEL_LIST_BACKUPS) {
                    if (!corvel_append_backup(merged, item, &source->backups[i])) goto out_of_memory;
                } else if (list == CORVEL_LIST_DIRECTORIES && k == 1) {
                    if (!corvel_list_insert(into, directory_place(into, item, info->code_page), item)) goto out_of_memory;
                } else if (!corvel_list_append(into, item)) {
                    goto out_of_memory;
                }
            }
        }
    }
    if (!take_newer_backups(merged, info)) goto out_of_memory;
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
