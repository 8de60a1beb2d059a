// What a file given as the uninstaller stub is: a clean PE32 i386 GUI program, one that already
// carries a payload (write then replaces it), or something else, said in words.
#pragma once

#include <stddef.h>

#include <string>

struct StubCheck {
    bool usable = false;      // a PE32 i386 GUI program, with or without a payload
    bool hasPayload = false;  // bytes after the program that are an intact payload
    size_t programSize = 0;   // where the program's own bytes end
    std::string problem;      // when not usable: what the file is
};

void CheckStub(const std::string& bytes, StubCheck& check);
