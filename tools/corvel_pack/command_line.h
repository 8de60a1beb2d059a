// What corvel-pack's commands share: the exit codes, the usage and how an option's value is read.
#pragma once

#include <stdint.h>

#include <string>

// Exit codes.
const int kExitOk = 0;
const int kExitRefused = 1;  // inspect: the uninstaller would refuse the information, or no manifest writes it
const int kExitUsage = 2;    // bad command line, manifest, stub or output
const int kExitFile = 3;     // a file cannot be read or written

// Each prints its message (Help: the usage, to stdout) and gives the exit code that goes with it.
int Usage(const std::string& message);
int Help();
int FileError(const std::string& message);

bool IsLongOption(const std::string& argument);
// A byte from 0 to 255, decimal or 0x hex.
bool ParseByte(const char* text, uint8_t& value);
// One of the code pages that names are converted to (kSupportedCodePages).
bool ParseCodePage(const char* text, unsigned& codePage);
