#include "info/payload.h"

bool UnscrambleLayer(ByteString& layer) {
    uint32_t n = layer.Length();
    if (n < 10) return false;
    // The lane sums cover the stored body and the step and base bytes, before anything changes.
    uint8_t laneSums[8] = {0};
    const uint8_t* stored = layer.Bytes();
    for (uint32_t i = 0; i < n - 8; ++i) laneSums[i % 8] = static_cast<uint8_t>(laneSums[i % 8] + stored[i]);

    uint8_t step = stored[n - 10];
    uint8_t base = stored[n - 9];
    uint8_t check[8];
    for (int k = 0; k < 8; ++k) check[k] = stored[n - 8 + k];

    uint8_t* body = layer.MutableBytes();
    uint8_t added = static_cast<uint8_t>(step + base);
    for (uint32_t j = 0; j < n - 10; ++j) {
        body[j] = static_cast<uint8_t>(body[j] - added);
        added = static_cast<uint8_t>(added + step);
    }
    layer.Erase(n - 10, 10);

    for (int k = 0; k < 8; ++k)
        if (check[k] != laneSums[k]) return false;
    return true;
}
