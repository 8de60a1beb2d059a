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

namespace {

inline uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    __builtin_memcpy(&v, p, 4);
    return v;
}

inline void Store32(uint8_t* p, uint32_t v) { __builtin_memcpy(p, &v, 4); }

// Four byte-wise sums and differences modulo 256 in one 32-bit word, no carry between bytes.
inline uint32_t AddBytes(uint32_t a, uint32_t b) {
    return ((a & 0x7F7F7F7Fu) + (b & 0x7F7F7F7Fu)) ^ ((a ^ b) & 0x80808080u);
}
inline uint32_t SubtractBytes(uint32_t a, uint32_t b) {
    return ((a | 0x80808080u) - (b & 0x7F7F7F7Fu)) ^ ((a ^ ~b) & 0x80808080u);
}

// Sum modulo 256 of base + (i + 1) * step over the indices i < end with i mod 8 = lane: what
// the outer layer added to the bytes that the inner layer's lane sum covers.
uint8_t AddedInLane(uint8_t base, uint8_t step, uint32_t end, uint32_t lane) {
    uint32_t count = end > lane ? (end - lane + kLanes - 1) / kLanes : 0;
    // i = lane + 8t for t < count: sum of (i + 1) = count * (lane + 1) + 8 * count * (count - 1) / 2
    uint32_t indexSum = count * (lane + 1) + 4u * count * (count - 1);
    return static_cast<uint8_t>(count * base + indexSum * step);
}

}  // namespace

bool UnscramblePayload(ByteString& payload) {
    uint32_t n = payload.Length();
    if (n < 20) return false;
    uint8_t* stored = payload.MutableBytes();

    // The outer trailer, and the inner one as the outer layer's unscrambling would leave it.
    uint8_t outerStep = stored[n - 10], outerBase = stored[n - 9];
    uint8_t innerStep = static_cast<uint8_t>(stored[n - 20] - outerBase - (n - 19) * outerStep);
    uint8_t innerBase = static_cast<uint8_t>(stored[n - 19] - outerBase - (n - 18) * outerStep);
    uint8_t innerCheck[kLanes];
    for (uint32_t k = 0; k < kLanes; ++k) {
        uint32_t i = n - 18 + k;
        innerCheck[k] = static_cast<uint8_t>(stored[i] - outerBase - (i + 1) * outerStep);
    }

    // One pass over the script's bytes: each is summed into its lane as stored, then both
    // layers' added values come off at once, (j + 1) * (A1 + A2) + B1 + B2, repeating every 256.
    uint8_t step = static_cast<uint8_t>(outerStep + innerStep);
    uint8_t base = static_cast<uint8_t>(outerBase + innerBase);
    uint32_t added[kPeriod / 4];
    for (uint32_t t = 0; t < kPeriod; t += 4) {
        uint8_t b[4];
        for (uint32_t u = 0; u < 4; ++u) b[u] = static_cast<uint8_t>(base + (t + u + 1) * step);
        added[t / 4] = Load32(b);
    }
    uint32_t script = n - 20;
    uint32_t lanes0 = 0, lanes1 = 0;  // lanes 0-3 and 4-7
    uint32_t j = 0;
    for (; j + 8 <= script; j += 8) {
        uint32_t a = Load32(stored + j), b = Load32(stored + j + 4);
        lanes0 = AddBytes(lanes0, a);
        lanes1 = AddBytes(lanes1, b);
        uint32_t t = (j % kPeriod) / 4;
        Store32(stored + j, SubtractBytes(a, added[t]));
        Store32(stored + j + 4, SubtractBytes(b, added[t + 1]));
    }
    uint8_t sums[kLanes];
    Store32(sums, lanes0);
    Store32(sums + 4, lanes1);
    for (; j < script; ++j) {
        sums[j % kLanes] = static_cast<uint8_t>(sums[j % kLanes] + stored[j]);
        stored[j] = static_cast<uint8_t>(stored[j] - base - (j + 1) * step);
    }

    // The inner lane sums cover its body and its step and base bytes (i < n - 18) as the outer
    // layer left them; the outer ones run on over the inner trailer to i < n - 8.
    uint8_t outerSums[kLanes], innerSums[kLanes];
    for (uint32_t k = 0; k < kLanes; ++k) outerSums[k] = sums[k];
    for (uint32_t i = script; i < n - 18; ++i) outerSums[i % kLanes] = static_cast<uint8_t>(outerSums[i % kLanes] + stored[i]);
    for (uint32_t k = 0; k < kLanes; ++k)
        innerSums[k] = static_cast<uint8_t>(outerSums[k] - AddedInLane(outerBase, outerStep, n - 18, k));
    for (uint32_t i = n - 18; i < n - 8; ++i) outerSums[i % kLanes] = static_cast<uint8_t>(outerSums[i % kLanes] + stored[i]);

    bool intact = true;
    for (uint32_t k = 0; k < kLanes; ++k)
        if (outerSums[k] != stored[n - 8 + k] || innerSums[k] != innerCheck[k]) intact = false;
    payload.Erase(script, 20);
    return intact;
}
