/* The information object: its creation, the header line's fields, the list entries and backup
 * records with the checks that keep the uninstaller reading them as given, and reading it. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "info/format.h"
#include "tools/writer/writer_internal.h"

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
    case CORVEL_ERR_TOO_LARGE:
        return "the information is longer than the uninstaller reads (2 GB), or the uninstaller would pass 4 GB";
    case CORVEL_ERR_WRITE: return "the uninstaller cannot be written";
    case CORVEL_ERR_REPLACE: return "the uninstaller cannot be put in place";
    case CORVEL_ERR_SIGNATURE: return "the stub's signature cannot be kept";
    }
    return "unknown result";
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

/* ---- checks ---- */

static int has_line_end(const char *text) { return strstr(text, CORVEL_LINE_END) != NULL; }

/* The reader finds its sections by "Name:" CR LF; a line that ends in a section's name, followed
 * by the writer's CR LF, would read as that header. */
static const char *section_name_at_end(const char *text, size_t n) {
    size_t i;
    /* Every name ends in its colon. */
    if (n == 0 || text[n - 1] != ':') return NULL;
    for (i = 0; i < CORVEL_SECTION_COUNT; ++i) {
        size_t length = strlen(kSectionNames[i]);
        if (n >= length && memcmp(text + n - length, kSectionNames[i], length) == 0) return kSectionNames[i];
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

/* ---- the object ---- */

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

corvel_result corvel_info_set_code_page(corvel_info *info, unsigned code_page) {
    int i;
    if (!info) return CORVEL_ERR_ARGUMENT;
    info->code_page = code_page;
    /* Entries listed before keep their places; the index finds them as the new code page folds. */
    for (i = 0; i < 4; ++i)
        if (!corvel_list_set_code_page(&info->lists[i], code_page))
            return corvel_fail(info, CORVEL_ERR_MEMORY, "out of memory");
    return CORVEL_OK;
}

corvel_result corvel_info_reserve(corvel_info *info, corvel_list list, size_t count) {
    if (!info || (unsigned)list > CORVEL_LIST_DIRECTORIES) return CORVEL_ERR_ARGUMENT;
    info->error[0] = 0;
    if (!corvel_list_make_room(&info->lists[list], count))
        return corvel_fail(info, CORVEL_ERR_MEMORY, "out of memory for %lu %s entries", (unsigned long)count,
                           kListNames[list]);
    return CORVEL_OK;
}

corvel_result corvel_info_borrow_list_texts(corvel_info *info) { return info ? CORVEL_OK : CORVEL_ERR_ARGUMENT; }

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

/* ---- list entries ---- */

static corvel_result add_to_list(corvel_info *info, corvel_list list, const char *path) {
    corvel_result result;
    text_list *entries;
    text_scan scan;
    if (!info) return CORVEL_ERR_ARGUMENT;
    info->error[0] = 0;
    if (!path) return corvel_fail(info, CORVEL_ERR_ARGUMENT, "%s: no path given", kListNames[list]);
    entries = &info->lists[list];
    corvel_scan_text(entries->code_page, path, &scan);
    if ((result = check_line(info, kListNames[list], path, &scan, 0)) != CORVEL_OK) return result;
    /* Read from an uninstaller, every line stays, as the uninstaller reads them all. */
    if (!info->keeps_every_entry && corvel_list_find_scanned(entries, path, &scan) != (size_t)-1) return CORVEL_OK;
    if (!corvel_list_append_scanned(entries, path, &scan)) return corvel_fail(info, CORVEL_ERR_MEMORY, "out of memory");
    return CORVEL_OK;
}

corvel_result corvel_add_shared_file(corvel_info *info, const char *path) {
    return add_to_list(info, CORVEL_LIST_SHARED, path);
}
corvel_result corvel_add_file(corvel_info *info, const char *path) { return add_to_list(info, CORVEL_LIST_FILES, path); }
corvel_result corvel_add_directory(corvel_info *info, const char *path) {
    return add_to_list(info, CORVEL_LIST_DIRECTORIES, path);
}

int corvel_append_backup(corvel_info *info, const char *target, const backup_entry *entry) {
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
    corvel_scan_text(info->code_page, backup_path, &path_scan);
    corvel_scan_text(info->code_page, target_path, &target_scan);
    /* The record's last field, the write time's low half, ends the line: it is a number. */
    if ((result = check_line(info, "backup path", backup_path, &path_scan, 1)) != CORVEL_OK ||
        (result = check_line(info, "backup target", target_path, &target_scan, 1)) != CORVEL_OK)
        return result;
    if (!info->keeps_every_entry &&
        corvel_list_find_scanned(&info->lists[CORVEL_LIST_BACKUPS], target_path, &target_scan) != (size_t)-1)
        return CORVEL_OK;
    entry.backup_path = (char *)backup_path;
    entry.version_ms = file_version_ms;
    entry.version_ls = file_version_ls;
    entry.time_high = write_time_high;
    entry.time_low = write_time_low;
    if (!corvel_append_backup(info, target_path, &entry)) return corvel_fail(info, CORVEL_ERR_MEMORY, "out of memory");
    return CORVEL_OK;
}

/* ---- reading ---- */

size_t corvel_info_count(const corvel_info *info, corvel_list list) {
    if (!info || (unsigned)list > CORVEL_LIST_DIRECTORIES) return 0;
    return info->lists[list].count;
}

const char *corvel_info_item(const corvel_info *info, corvel_list list, size_t index) {
    if (!info || (unsigned)list > CORVEL_LIST_DIRECTORIES || index >= info->lists[list].count) return NULL;
    return info->lists[list].entries[index].text;
}

int corvel_info_contains(const corvel_info *info, corvel_list list, const char *path) {
    return corvel_info_find(info, list, path) != (size_t)-1;
}

size_t corvel_info_find(const corvel_info *info, corvel_list list, const char *path) {
    if (!info || !path || (unsigned)list > CORVEL_LIST_DIRECTORIES) return (size_t)-1;
    return corvel_list_find(&info->lists[list], path);
}
