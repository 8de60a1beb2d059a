// What inspect says about the executable that carries the information: what kind of program it
// is, whether it is signed, and where the payload sits relative to the signature.
#pragma once

#include <string>
#include <vector>

struct StubReport {
    std::string text;                   // lines, each ending in a newline
    bool stub64 = false;                // a 64-bit stub, whose payload is UTF-8
    std::vector<std::string> warnings;  // without the "warning: " prefix
    bool bare = false;                  // a stub as built: a program with nothing after it, no payload
};

void DescribeSignature(const std::string& file, StubReport& report);
