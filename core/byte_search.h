// Searches over raw bytes, four at a time in a 32-bit word. The pair search, with which start-up
// passes over the whole script, takes sixteen at a time in the MMX registers when the processor
// has them (chosen at run time: a 386, a 486, the first Pentiums and a Pentium Pro have none; MMX
// needs nothing of the system, which saves the registers as the FPU's).
#pragma once

#include <stdint.h>

// The first byte equal to c in [bytes, bytes + count), or null.
const uint8_t* FindByte(const uint8_t* bytes, uint32_t count, uint8_t c);
// The first position p in [bytes, bytes + count - 1) with p[0] == first and p[1] == second, or
// null.
const uint8_t* FindBytePair(const uint8_t* bytes, uint32_t count, uint8_t first, uint8_t second);

// True when the processor has the MMX registers and the MMX paths may use them.
bool MmxAvailable();
// For tests: false makes every caller take the 32-bit word paths, true restores the choice.
void AllowMmx(bool allowed);

#if defined(__i386__) || defined(__x86_64__)
#define CORVEL_HAS_MMX_PATH 1
// A routine that runs only once MmxAvailable() said yes. The uninstaller is built for the 80386;
// its MMX routines stand in a section of their own, where the executable check lets them be.
#ifdef _WIN32
#define CORVEL_MMX_ROUTINE __attribute__((target("mmx"), section(".text$mmx")))
#else
#define CORVEL_MMX_ROUTINE __attribute__((target("mmx")))
#endif
#endif
