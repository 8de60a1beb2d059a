// Eight bytes at a time in a 64-bit word: how corvel-pack looks at the tens of thousands of lines
// of a large product's manifest. Each test is exact for the word as a whole: nonzero when some
// byte of it is what the test names.
#pragma once

#include <stdint.h>
#include <string.h>

namespace byte_words {

constexpr uint64_t kOnes = 0x0101010101010101u;
constexpr uint64_t kHighs = 0x8080808080808080u;

inline uint64_t Load(const void* bytes) {
    uint64_t word;
    memcpy(&word, bytes, 8);
    return word;
}

inline uint64_t HasZero(uint64_t word) { return (word - kOnes) & ~word & kHighs; }
inline uint64_t HasByte(uint64_t word, uint8_t c) { return HasZero(word ^ (c * kOnes)); }
// A byte below n, for n up to 0x80.
inline uint64_t HasBelow(uint64_t word, uint8_t n) { return (word - n * kOnes) & ~word & kHighs; }
inline uint64_t HasHigh(uint64_t word) { return word & kHighs; }

}  // namespace byte_words
