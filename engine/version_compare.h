// Ordering of file versions: the dwFileVersionMS and dwFileVersionLS halves of a fixed version
// record, four unsigned 16-bit parts, most significant first.
#pragma once

#include <stdint.h>

// -1 when the second version is lower than the first, 0 when equal, 1 when the second is higher.
int CompareVersions(uint32_t firstMS, uint32_t firstLS, uint32_t secondMS, uint32_t secondLS);
