// What a file given as the uninstaller stub is: a clean PE32 i386 or PE32+ x64 GUI program, one that already
// carries a payload (write then replaces it), or something else, said in words.
#pragma once

#include <stddef.h>

#include <string>

struct StubCheck {
    bool usable = false;      // a PE32 i386 or PE32+ x64 GUI program, with or without a payload
    bool hasPayload = false;  // an intact payload, after the program or in its certificate table
    bool isSigned = false;    // the program names a certificate table
    bool is64Bit = false;     // a PE32+ x64 stub, whose payload is UTF-8 (code_page_rule.h)
    size_t programSize = 0;   // where the program's own bytes end
    std::string problem;      // when not usable: what the file is
};

void CheckStub(const std::string& bytes, StubCheck& check);
