/*
 * Splits each version into four 16-bit parts and lets the first differing part decide.
 */
#include "engine/version_compare.h"

int CompareVersions(uint32_t firstMS, uint32_t firstLS, uint32_t secondMS, uint32_t secondLS) {
    const uint32_t first[4] = {firstMS >> 16, firstMS & 0xFFFFu, firstLS >> 16, firstLS & 0xFFFFu};
    const uint32_t second[4] = {secondMS >> 16, secondMS & 0xFFFFu, secondLS >> 16, secondLS & 0xFFFFu};
    for (int part = 0; part < 4; ++part) {
        // First 1.10, second 1.9: part 1 compares 9 < 10, giving -1.
        if (second[part] < first[part]) return -1;
        if (second[part] > first[part]) return 1;
    }
    return 0;
}
