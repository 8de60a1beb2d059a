#include "core/byte_search.h"

namespace {

constexpr uint32_t kOnes = 0x01010101u;
constexpr uint32_t kHighs = 0x80808080u;

inline uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    __builtin_memcpy(&v, p, 4);
    return v;
}

// Non-zero when a byte of v is zero. Bits above the lowest zero byte may be set spuriously, so
// a hit is confirmed byte by byte.
inline uint32_t ZeroBytes(uint32_t v) { return (v - kOnes) & ~v & kHighs; }

}  // namespace

const uint8_t* FindByte(const uint8_t* bytes, uint32_t count, uint8_t c) {
    const uint8_t* p = bytes;
    const uint8_t* end = bytes + count;
    const uint32_t pattern = c * kOnes;
    for (; end - p >= 8; p += 8)
        if (ZeroBytes(Load32(p) ^ pattern) | ZeroBytes(Load32(p + 4) ^ pattern)) break;
    for (; p < end; ++p)
        if (*p == c) return p;
    return nullptr;
}

const uint8_t* FindBytePair(const uint8_t* bytes, uint32_t count, uint8_t first, uint8_t second) {
    if (count < 2) return nullptr;
    const uint8_t* p = bytes;
    const uint8_t* last = bytes + count - 1;  // a pair may start before it
    const uint32_t firsts = first * kOnes;
    const uint32_t seconds = second * kOnes;
    while (last - p >= 4) {
        // Bytes 0-3 against the first byte, bytes 1-4 against the second: a bit that stands in
        // both marks a candidate at that lane.
        if (ZeroBytes(Load32(p) ^ firsts) & ZeroBytes(Load32(p + 1) ^ seconds)) {
            for (int k = 0; k < 4; ++k)
                if (p[k] == first && p[k + 1] == second) return p + k;
        }
        p += 4;
    }
    for (; p < last; ++p)
        if (p[0] == first && p[1] == second) return p;
    return nullptr;
}
