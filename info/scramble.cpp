#include "info/format.h"
#include "info/payload.h"

namespace {

constexpr uint32_t kLanes = corvel_format::kLayerLanes;
constexpr uint32_t kTrailer = corvel_format::kLayerTrailerBytes;
constexpr uint32_t kPeriod = 256;  // the added value repeats every 256 bytes

}  // namespace

bool UnscrambleLayer(ByteString& layer) {
    uint32_t n = layer.Length();
    if (n < kTrailer) return false;
    uint8_t* stored = layer.MutableBytes();

    // The lane sums cover the stored body and the step and base bytes, before anything changes.
    uint8_t laneSums[kLanes] = {0};
    uint32_t covered = n - 8;
    uint32_t i = 0;
    for (; i + kLanes <= covered; i += kLanes)
        for (uint32_t k = 0; k < kLanes; ++k) laneSums[k] = static_cast<uint8_t>(laneSums[k] + stored[i + k]);
    for (; i < covered; ++i) laneSums[i % kLanes] = static_cast<uint8_t>(laneSums[i % kLanes] + stored[i]);

    uint8_t step = stored[n - kTrailer];
    uint8_t base = stored[n - kTrailer + 1];
    uint8_t check[kLanes];
    for (uint32_t k = 0; k < kLanes; ++k) check[k] = stored[n - 8 + k];

    // Body byte j was stored as content + base + (j + 1) * step.
    uint8_t added[kPeriod];
    for (uint32_t t = 0; t < kPeriod; ++t) added[t] = static_cast<uint8_t>(base + (t + 1) * step);
    uint32_t bodyLength = n - kTrailer;
    for (uint32_t start = 0; start < bodyLength; start += kPeriod) {
        uint32_t count = bodyLength - start < kPeriod ? bodyLength - start : kPeriod;
        for (uint32_t t = 0; t < count; ++t) stored[start + t] = static_cast<uint8_t>(stored[start + t] - added[t]);
    }
    layer.Erase(n - kTrailer, kTrailer);

    for (uint32_t k = 0; k < kLanes; ++k)
        if (check[k] != laneSums[k]) return false;
    return true;
}
