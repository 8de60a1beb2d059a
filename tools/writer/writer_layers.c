/* The two scramble layers around the script, and the calls that write a product's uninstaller:
 * the stub, the payload (the script in the inner layer in the outer one), its offset. */
#include <stdio.h>
#include <string.h>

#include "info/format.h"
#include "tools/writer/writer_internal.h"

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

/* The script of length bytes at payload wrapped in place: inner layer, then the outer one
 * around it; the payload is then length + 2 * CORVEL_LAYER_TRAILER_BYTES bytes. */
static void wrap_both_layers(unsigned char *payload, size_t length, const corvel_layer_keys *keys) {
    corvel_wrap_layer(payload, length, keys->inner_step, keys->inner_base, payload);
    corvel_wrap_layer(payload, length + CORVEL_LAYER_TRAILER_BYTES, keys->outer_step, keys->outer_base, payload);
}

/* The payload of a script composed elsewhere. */
typedef struct script_payload {
    corvel_payload_source source;
    const unsigned char *script;
    size_t length;
    const corvel_layer_keys *keys;
} script_payload;

static void fill_from_script(const corvel_payload_source *source, unsigned char *payload) {
    const script_payload *p = (const script_payload *)source;
    if (p->length) memcpy(payload, p->script, p->length);
    wrap_both_layers(payload, p->length, p->keys);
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
    corvel_put_script(p->info, payload);
    wrap_both_layers(payload, p->length, p->keys);
}

/* The uninstaller reads a script of at most CORVEL_MAX_SCRIPT_BYTES and refuses a longer one
 * at start-up: such an uninstaller is not written. */
static int fits_in_uninstaller(uint64_t script_length, char *error, size_t error_size) {
    if (script_length <= CORVEL_MAX_SCRIPT_BYTES) return 1;
    if (error && error_size)
        snprintf(error, error_size, "the information's script of %.0f bytes is longer than the %lu bytes that the "
                 "uninstaller reads", (double)script_length, (unsigned long)CORVEL_MAX_SCRIPT_BYTES);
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
    uint64_t length;
    if (!info) return CORVEL_ERR_ARGUMENT;
    info->error[0] = 0;
    if (!stub_path || !output_path) return corvel_fail(info, CORVEL_ERR_ARGUMENT, "no stub or output path given");
    length = corvel_script_length(info);
    if (!fits_in_uninstaller(length, info->error, sizeof info->error)) return CORVEL_ERR_TOO_LARGE;
    if (!keys) {
        corvel_draw_layer_keys(&drawn);
        keys = &drawn;
    }
    payload.source.fill = fill_from_info;
    payload.info = info;
    payload.length = (size_t)length;
    payload.keys = keys;
    return corvel_attach_and_write(stub_path, &payload.source, payload.length + 2 * CORVEL_LAYER_TRAILER_BYTES,
                                   output_path, form, placed, info->error, sizeof info->error);
}
