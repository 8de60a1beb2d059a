/* libFuzzer target: any bytes as an existing uninstaller, read back by the installer's C
 * interface. What it accepts must compose, read back from a new uninstaller as the same
 * information again, and merge: the reader keeps every line (its code page is not known), the
 * union with itself writes each entry once, and a second union changes nothing. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "tools/writer/corvel_writer.h"

static unsigned char *compose(const corvel_info *info, size_t *length) {
    unsigned char *script = NULL;
    if (corvel_info_compose(info, &script, length) != CORVEL_OK) abort();
    return script;
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    corvel_info *info = NULL, *again = NULL;
    char error[512];
    unsigned char *script, *merged, *inner, *file, *reread;
    size_t length, merged_length, reread_length, total;
    if (corvel_info_read_uninstaller_bytes(&info, data, size, error, sizeof error) != CORVEL_OK) {
        if (info || !error[0]) abort();
        return 0;
    }
    script = compose(info, &length);


    /* Written into a new uninstaller (a two-byte stub) and read back: the same information. */
    total = 2 + length + 20 + 4;
    inner = (unsigned char *)malloc(length + 10);
    file = (unsigned char *)malloc(total);
    if (!inner || !file) abort();
    file[0] = 'M';
    file[1] = 'Z';
    corvel_wrap_layer(script, length, 7, 11, inner);
    corvel_wrap_layer(inner, length + 10, 13, 17, file + 2);
    file[total - 4] = 2;
    file[total - 3] = file[total - 2] = file[total - 1] = 0;
    if (corvel_info_read_uninstaller_bytes(&again, file, total, error, sizeof error) != CORVEL_OK) abort();
    reread = compose(again, &reread_length);
    if (reread_length != length || memcmp(reread, script, length) != 0) abort();

    if (corvel_info_merge(info, info) != CORVEL_OK) abort();
    corvel_free(reread);
    reread = compose(info, &reread_length);
    if (corvel_info_merge(info, info) != CORVEL_OK) abort();
    merged = compose(info, &merged_length);
    if (merged_length != reread_length || memcmp(merged, reread, merged_length) != 0) abort();

    corvel_free(script);
    corvel_free(merged);
    corvel_free(reread);
    free(inner);
    free(file);
    corvel_info_free(info);
    corvel_info_free(again);
    return 0;
}
