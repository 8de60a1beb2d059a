// A word of bytes at a time: how corvel-pack looks at the tens of thousands of lines
// of a large product's manifest. Each test is exact for the word as a whole: nonzero when some
// byte of it is what the test names.
#pragma once

#include <stdint.h>
#include <string.h>

namespace byte_words {

// The machine's own word: four bytes on i686, where eight-byte words would take two registers each.
using Word = uintptr_t;
constexpr size_t kBytes = sizeof(Word);
constexpr Word kOnes = static_cast<Word>(-1) / 0xFF;
constexpr Word kHighs = kOnes << 7;

inline Word Load(const void* bytes) {
    Word word;
    memcpy(&word, bytes, sizeof word);
    return word;
}

inline Word HasZero(Word word) { return (word - kOnes) & ~word & kHighs; }
inline Word HasByte(Word word, uint8_t c) { return HasZero(word ^ (c * kOnes)); }
// A byte below n, for n up to 0x80.
inline Word HasBelow(Word word, uint8_t n) { return (word - n * kOnes) & ~word & kHighs; }
inline Word HasHigh(Word word) { return word & kHighs; }

// The index of the first byte in memory (little-endian, as x86 is) that a nonzero result of the
// tests above, or of several of them together, flags. Only that first flag is exact: a borrow
// may flag bytes after it.
inline size_t FirstFlagged(Word flags) {
#if UINTPTR_MAX > 0xFFFFFFFFu
    return static_cast<size_t>(__builtin_ctzll(flags)) / 8;
#else
    return static_cast<size_t>(__builtin_ctz(flags)) / 8;
#endif
}

}  // namespace byte_words
