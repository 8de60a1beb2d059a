#include "core/byte_search.h"
#include "info/format.h"
#include "info/payload.h"

#ifdef CORVEL_HAS_MMX_PATH
#include <mmintrin.h>
#endif

namespace {

constexpr uint32_t kLanes = corvel_format::kLayerLanes;
constexpr uint32_t kTrailer = corvel_format::kLayerTrailerBytes;
constexpr uint32_t kPeriod = 256;  // the added value repeats every 256 bytes

// What a layer of step and base added to the byte at index i of what it wraps.
inline uint8_t Added(uint8_t base, uint8_t step, uint32_t i) { return static_cast<uint8_t>(base + (i + 1) * step); }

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
    for (uint32_t t = 0; t < kPeriod; ++t) added[t] = Added(base, step, t);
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

constexpr uint32_t kBothTrailers = LayerRemover::kTrailerBytes;
static_assert(kBothTrailers == 2 * kTrailer, "one trailer for each layer");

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

#ifdef CORVEL_HAS_MMX_PATH
// The eight lanes are the eight bytes of one MMX register: a byte-wise add sums them, a
// byte-wise subtract takes the added values off.
CORVEL_MMX_ROUTINE uint32_t TakeMmx(const uint8_t* stored, uint8_t* out, uint32_t count, uint32_t at,
                                    const uint8_t* added, uint8_t* sums) {
    __m64 lanes, value, table;
    __builtin_memcpy(&lanes, sums, 8);
    uint32_t j = 0;
    for (; j + 8 <= count; j += 8) {
        __builtin_memcpy(&value, stored + j, 8);
        __builtin_memcpy(&table, added + (at + j) % kPeriod, 8);
        lanes = _mm_add_pi8(lanes, value);
        value = _mm_sub_pi8(value, table);
        __builtin_memcpy(out + j, &value, 8);
    }
    __builtin_memcpy(sums, &lanes, 8);
    _mm_empty();
    return j;
}
#endif

// The same four bytes at a time: lanes 0-3 and 4-7 in two words, taken in turn.
uint32_t TakeWords(const uint8_t* stored, uint8_t* out, uint32_t count, uint32_t at, const uint8_t* added,
                   uint8_t* sums) {
    uint32_t lanes[2] = {Load32(sums), Load32(sums + 4)};
    uint32_t j = 0;
    for (; j + 4 <= count; j += 4) {
        uint32_t a = Load32(stored + j);
        lanes[(j / 4) & 1] = AddBytes(lanes[(j / 4) & 1], a);
        Store32(out + j, SubtractBytes(a, Load32(added + (at + j) % kPeriod)));
    }
    Store32(sums, lanes[0]);
    Store32(sums + 4, lanes[1]);
    return j;
}

}  // namespace

void LayerRemover::Begin(const uint8_t* trailer, uint32_t payloadLength) {
    n_ = payloadLength;
    taken_ = 0;
    for (uint32_t i = 0; i < kBothTrailers; ++i) trailer_[i] = trailer[i];
    for (uint32_t k = 0; k < kLanes; ++k) sums_[k] = 0;
    // The outer trailer, and the inner step and base as the outer layer's unscrambling would
    // leave them (they open the inner trailer, right after the script): the script's byte j
    // lost (j + 1) * (A1 + A2) + B1 + B2, repeating every 256.
    uint8_t outerStep = trailer[kTrailer], outerBase = trailer[kTrailer + 1];
    uint32_t innerStepAt = n_ - kBothTrailers;
    uint8_t innerStep = static_cast<uint8_t>(trailer[0] - Added(outerBase, outerStep, innerStepAt));
    uint8_t innerBase = static_cast<uint8_t>(trailer[1] - Added(outerBase, outerStep, innerStepAt + 1));
    step_ = static_cast<uint8_t>(outerStep + innerStep);
    base_ = static_cast<uint8_t>(outerBase + innerBase);
    for (uint32_t t = 0; t < kPeriod; ++t) added_[t] = Added(base_, step_, t);
}

void LayerRemover::Take(const uint8_t* stored, uint8_t* out, uint32_t count) {
    uint32_t at = taken_;
    uint32_t j;
#ifdef CORVEL_HAS_MMX_PATH
    if (MmxAvailable())
        j = TakeMmx(stored, out, count, at, added_, sums_);
    else
#endif
        j = TakeWords(stored, out, count, at, added_, sums_);
    for (; j < count; ++j) {
        uint32_t i = at + j;
        sums_[i % kLanes] = static_cast<uint8_t>(sums_[i % kLanes] + stored[j]);
        out[j] = static_cast<uint8_t>(stored[j] - added_[i % kPeriod]);
    }
    taken_ = at + count;
}

bool LayerRemover::Intact() const {
    // Payload indices: the script, then each trailer's step, base and eight check bytes.
    uint32_t script = n_ - kBothTrailers;
    uint32_t innerChecks = script + 2;
    uint32_t outerTrailer = script + kTrailer;
    uint32_t outerChecks = outerTrailer + 2;
    // Payload byte i, for i from script on, is trailer_[i - script].
    auto at = [&](uint32_t i) { return trailer_[i - script]; };
    uint8_t outerStep = at(outerTrailer), outerBase = at(outerTrailer + 1);
    // The inner lane sums cover its body and its step and base bytes as the outer layer left
    // them; the outer ones run on over the inner check bytes and the outer step and base.
    uint8_t outerSums[kLanes], innerSums[kLanes];
    for (uint32_t k = 0; k < kLanes; ++k) outerSums[k] = sums_[k];
    for (uint32_t i = script; i < innerChecks; ++i)
        outerSums[i % kLanes] = static_cast<uint8_t>(outerSums[i % kLanes] + at(i));
    for (uint32_t k = 0; k < kLanes; ++k)
        innerSums[k] = static_cast<uint8_t>(outerSums[k] - AddedInLane(outerBase, outerStep, innerChecks, k));
    for (uint32_t i = innerChecks; i < outerChecks; ++i)
        outerSums[i % kLanes] = static_cast<uint8_t>(outerSums[i % kLanes] + at(i));

    bool intact = taken_ == script;
    for (uint32_t k = 0; k < kLanes; ++k) {
        uint32_t i = innerChecks + k;
        uint8_t innerCheck = static_cast<uint8_t>(at(i) - Added(outerBase, outerStep, i));
        if (outerSums[k] != at(outerChecks + k) || innerSums[k] != innerCheck) intact = false;
    }
    return intact;
}

bool UnscramblePayload(ByteString& payload) {
    uint32_t n = payload.Length();
    if (n < kBothTrailers) return false;
    uint8_t* stored = payload.MutableBytes();
    uint32_t script = n - kBothTrailers;
    LayerRemover layers;
    layers.Begin(stored + script, n);
    layers.Take(stored, stored, script);
    payload.Erase(script, kBothTrailers);
    return layers.Intact();
}
