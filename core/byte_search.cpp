#include "core/byte_search.h"

#ifdef CORVEL_HAS_MMX_PATH
#include <cpuid.h>
#include <mmintrin.h>
#endif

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

// Zero-initialised (not yet asked), as .bss takes no file space.
enum class MmxProbe { kNotAsked = 0, kAbsent, kPresent };
MmxProbe g_mmx = MmxProbe::kNotAsked;
bool g_mmxRefused = false;

#ifdef CORVEL_HAS_MMX_PATH
// A 386 and the early 486 have no CPUID, and fault on it: __get_cpuid first sees whether
// EFLAGS.ID can be changed, which only a processor with CPUID allows.
bool ProcessorHasMmx() {
    unsigned a, b, c, d;
    return __get_cpuid(1, &a, &b, &c, &d) && (d & bit_MMX) != 0;
}

CORVEL_MMX_ROUTINE inline __m64 Load64(const uint8_t* p) {
    __m64 v;
    __builtin_memcpy(&v, p, 8);
    return v;
}

// Non-zero when a byte of the comparison result is set: the signed packing keeps any non-zero
// word non-zero, and the low half then holds all four words.
CORVEL_MMX_ROUTINE inline uint32_t AnySet(__m64 v) {
    return static_cast<uint32_t>(_mm_cvtsi64_si32(_mm_packs_pi16(v, v)));
}

// Steps over the leading 16-byte blocks that cannot hold the pair, bytes 0-15 against the first
// byte and bytes 1-16 against the second; the caller reads on from there.
CORVEL_MMX_ROUTINE const uint8_t* SkipWithoutPair(const uint8_t* p, const uint8_t* last, uint8_t first,
                                                  uint8_t second) {
    const __m64 firsts = _mm_set1_pi8(static_cast<char>(first));
    const __m64 seconds = _mm_set1_pi8(static_cast<char>(second));
    for (; last - p >= 16; p += 16) {
        __m64 low = _mm_and_si64(_mm_cmpeq_pi8(Load64(p), firsts), _mm_cmpeq_pi8(Load64(p + 1), seconds));
        __m64 high = _mm_and_si64(_mm_cmpeq_pi8(Load64(p + 8), firsts), _mm_cmpeq_pi8(Load64(p + 9), seconds));
        if (AnySet(_mm_or_si64(low, high))) break;
    }
    _mm_empty();
    return p;
}
#endif

}  // namespace

bool MmxAvailable() {
    if (g_mmx == MmxProbe::kNotAsked) {
#ifdef CORVEL_HAS_MMX_PATH
        g_mmx = ProcessorHasMmx() ? MmxProbe::kPresent : MmxProbe::kAbsent;
#else
        g_mmx = MmxProbe::kAbsent;
#endif
    }
    return !g_mmxRefused && g_mmx == MmxProbe::kPresent;
}

void AllowMmx(bool allowed) { g_mmxRefused = !allowed; }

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
#ifdef CORVEL_HAS_MMX_PATH
    if (MmxAvailable()) p = SkipWithoutPair(p, last, first, second);
#endif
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
