// Memory that the system refuses, for the cases Wine cannot be made to produce on demand: while a
// MemoryRefusal lives, the GlobalReAlloc calls of this executable's own code (the product's
// containers call it through the module's import table, which is patched for that time) refuse
// the chosen requests as a system short of memory would, and pass every other one on.
#pragma once

#include <windows.h>

#include <string>

namespace corvel_test {

class MemoryRefusal {
public:
    // Refuses to grow the block that holds exactly text by the one byte its NUL needs: that text
    // cannot be had NUL-terminated.
    static MemoryRefusal OfTerminating(const std::string& text);
    // Refuses the first request that resizes a block to exactly bytes.
    static MemoryRefusal OfResizeTo(SIZE_T bytes);

    MemoryRefusal(MemoryRefusal&& other) noexcept;
    MemoryRefusal(const MemoryRefusal&) = delete;
    MemoryRefusal& operator=(const MemoryRefusal&) = delete;
    ~MemoryRefusal();

    // How many requests were refused so far.
    int Refused() const;
    // Whether the import table could be patched; false leaves every request to the system.
    bool Armed() const { return armed_; }

private:
    MemoryRefusal(const std::string& text, SIZE_T bytes);
    bool armed_ = false;
};

}  // namespace corvel_test
