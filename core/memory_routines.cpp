// The memory and string routines that the uninstaller's code and the compiler's own copies and
// loops call, for the executable that links no C runtime. Tests and tools keep their runtime's.
// Built with -fno-builtin so that these loops are not turned back into calls of themselves.
#include <stddef.h>
#include <stdint.h>

#include "core/byte_search.h"

extern "C" {

void* memcpy(void* to, const void* from, size_t count) {
    void* result = to;
    asm volatile("rep movsb" : "+D"(to), "+S"(from), "+c"(count) : : "memory");
    return result;
}

void* memmove(void* to, const void* from, size_t count) {
    uint8_t* t = static_cast<uint8_t*>(to);
    const uint8_t* f = static_cast<const uint8_t*>(from);
    if (t <= f || t >= f + count) return memcpy(to, from, count);
    // Overlapping with the target above the source: back to front, four bytes at a time.
    while (count & 3) {
        --count;
        t[count] = f[count];
    }
    while (count) {
        count -= 4;
        uint32_t v;
        __builtin_memcpy(&v, f + count, 4);
        __builtin_memcpy(t + count, &v, 4);
    }
    return to;
}

void* memset(void* to, int c, size_t count) {
    void* result = to;
    asm volatile("rep stosb" : "+D"(to), "+c"(count) : "a"(c) : "memory");
    return result;
}

int memcmp(const void* a, const void* b, size_t count) {
    const uint8_t* p = static_cast<const uint8_t*>(a);
    const uint8_t* q = static_cast<const uint8_t*>(b);
    for (; count >= 4; p += 4, q += 4, count -= 4) {
        uint32_t x, y;
        __builtin_memcpy(&x, p, 4);
        __builtin_memcpy(&y, q, 4);
        if (x != y) break;
    }
    for (; count; ++p, ++q, --count)
        if (*p != *q) return *p < *q ? -1 : 1;
    return 0;
}

void* memchr(const void* bytes, int c, size_t count) {
    return const_cast<uint8_t*>(FindByte(static_cast<const uint8_t*>(bytes), static_cast<uint32_t>(count), static_cast<uint8_t>(c)));
}

size_t strlen(const char* text) {
    const char* p = text;
    while (*p) ++p;
    return static_cast<size_t>(p - text);
}

}  // extern "C"
