#include "engine/version_compare.h"

#include <gtest/gtest.h>

namespace {

struct VersionCase {
    const char* what;
    uint32_t firstMS, firstLS, secondMS, secondLS;
    int want;
};

// what, first (MS, LS), second (MS, LS), wanted result
const VersionCase kCases[] = {
    {"equal", 0x00010002, 0x00030004, 0x00010002, 0x00030004, 0},
    {"all zero", 0, 0, 0, 0, 0},
    {"all parts at the top", 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0},
    {"lowest part higher", 0x00010000, 0x00000000, 0x00010000, 0x00000001, 1},
    {"lowest part lower", 0x00010000, 0x00000001, 0x00010000, 0x00000000, -1},
    {"third part decides over the fourth", 0x00010000, 0x0002FFFF, 0x00010000, 0x00030000, 1},
    {"second part decides over LS", 0x00010003, 0x00000000, 0x00010002, 0xFFFFFFFF, -1},
    {"upper MS part decides first", 0x00020000, 0x00000000, 0x0001FFFF, 0xFFFFFFFF, -1},
    {"upper MS part higher", 0x00010000, 0x00000000, 0x00020000, 0x00000000, 1},
    // Parts are unsigned: a set top bit is higher, never negative.
    {"top bit in upper MS part", 0x7FFF0000, 0, 0x80000000, 0, 1},
    {"top bit in lower MS part", 0x00017FFF, 0, 0x00018000, 0, 1},
    {"top bit in upper LS part", 0, 0x80000000, 0, 0x7FFFFFFF, -1},
    {"top bit in lowest part", 0, 0x00008000, 0, 0x00007FFF, -1},
    // A carry between 16-bit parts must not leak: 1.0xFFFF is lower than 2.0.
    {"no borrow across parts", 0x0001FFFF, 0, 0x00020000, 0, 1},
};

TEST(CompareVersions, GivesTheSignOfSecondMinusFirst) {
    for (const VersionCase& c : kCases) {
        EXPECT_EQ(c.want, CompareVersions(c.firstMS, c.firstLS, c.secondMS, c.secondLS)) << c.what;
        // Swapping the sides swaps the sign.
        EXPECT_EQ(-c.want, CompareVersions(c.secondMS, c.secondLS, c.firstMS, c.firstLS)) << c.what << " (swapped)";
    }
}

}  // namespace
