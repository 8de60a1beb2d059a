// Manifest strings are UTF-8; the uninstaller's paths and names are bytes in the end user's ANSI
// code page (Windows-1252 unless told otherwise). The conversion rules are in code_page.h.
#pragma once

#include <string>
#include <vector>

// The bytes as a JSON string literal, quotes included, that converts back to the same bytes.
std::string QuoteAnsi(const std::string& ansi, unsigned codePage = 1252);

// The parts of text between the separator bytes (a NUL of the header line, a TAB of a record):
// one more than there are separators. No separator byte is ever the second byte of a character.
std::vector<std::string> SplitAtByte(const std::string& text, char separator);
