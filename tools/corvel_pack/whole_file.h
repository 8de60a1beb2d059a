// corvel-pack's inputs (the manifest, a script, the stub, a file to inspect) are read whole.
#pragma once

#include <stdint.h>

#include <string>

// The largest input: an uninstaller holds a script of at most 2 GiB - 1 bytes, and a 32-bit
// process cannot hold a text of 1 GiB beside what is made of it.
const uint64_t kLargestInput = (uint64_t(1) << 30) - 1;

// Reads the file at path into bytes. False with the sentence "cannot read PATH: REASON" in error
// when it cannot be opened or read, holds more than kLargestInput bytes, or does not fit in memory.
bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& error);
