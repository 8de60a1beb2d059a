// Any bytes as a stub: examining them never reads outside them, and whatever a payload is placed
// on, in any form, comes out as a file that ends with the payload's offset, that examines as a
// stub carrying that payload in the place reported, and that takes the next payload the same way.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "tools/writer/pe_image.h"

namespace {

// Both layers around an empty script with step and base 0: twenty zero bytes.
const unsigned char kPayload[20] = {};

bool Place(const unsigned char* file, size_t size, corvel_pe_form form, std::vector<unsigned char>& out,
           corvel_pe_place& used) {
    size_t needed = 0;
    if (corvel_pe_place_payload(file, size, kPayload, sizeof kPayload, form, nullptr, 0, &needed, &used) !=
        CORVEL_PE_BUFFER_TOO_SMALL)
        return false;
    out.assign(needed, 0);
    size_t written = 0;
    if (corvel_pe_place_payload(file, size, kPayload, sizeof kPayload, form, out.data(), out.size(), &written, &used) !=
            CORVEL_PE_OK ||
        written != needed)
        abort();
    return true;
}

void Check(const std::vector<unsigned char>& out, corvel_pe_place used) {
    size_t size = out.size();
    uint32_t offset = out[size - 4] | out[size - 3] << 8 | out[size - 2] << 16 | uint32_t(out[size - 1]) << 24;
    if (offset + sizeof kPayload + 4 != size || memcmp(out.data() + offset, kPayload, sizeof kPayload) != 0) abort();
    corvel_pe_facts facts;
    if (corvel_pe_examine(out.data(), size, &facts) != CORVEL_PE_OK || facts.payload_place != used ||
        facts.payload_offset != offset)
        abort();
    if (facts.is_signed && (facts.table_offset + facts.table_size != size || facts.table_size % 8 != 0)) abort();
    if (corvel_pe_checksum(out.data(), size, facts.checksum_offset) != facts.checksum && facts.checksum != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    corvel_pe_facts facts;
    corvel_pe_examine(data, size, &facts);
    for (corvel_pe_form form :
         {CORVEL_PE_FORM_AUTO, CORVEL_PE_FORM_TABLE, CORVEL_PE_FORM_ATTRIBUTE, CORVEL_PE_FORM_UNSIGNED}) {
        std::vector<unsigned char> out, again;
        corvel_pe_place used, usedAgain;
        if (!Place(data, size, form, out, used)) continue;
        Check(out, used);
        if (!Place(out.data(), out.size(), form, again, usedAgain)) abort();
        Check(again, usedAgain);
        if (again != out) abort();
    }
    return 0;
}
