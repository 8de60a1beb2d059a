// Searches over raw bytes, four at a time: the start-up passes over the whole script with them.
#pragma once

#include <stdint.h>

// The first byte equal to c in [bytes, bytes + count), or null.
const uint8_t* FindByte(const uint8_t* bytes, uint32_t count, uint8_t c);
// The first position p in [bytes, bytes + count - 1) with p[0] == first and p[1] == second, or
// null.
const uint8_t* FindBytePair(const uint8_t* bytes, uint32_t count, uint8_t first, uint8_t second);
