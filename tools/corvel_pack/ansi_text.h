// Manifest strings are UTF-8; the uninstaller's paths and names are bytes in the end user's ANSI
// code page (Windows-1252 unless told otherwise). The conversion rules are in code_page.h.
#pragma once

#include <string>

// False when a code point has no byte in the code page; *badCodePoint then names it.
bool Utf8ToAnsi(const std::string& utf8, std::string& ansi, unsigned long* badCodePoint, unsigned codePage = 1252);

// The bytes as a JSON string literal, quotes included, that converts back to the same bytes.
std::string QuoteAnsi(const std::string& ansi, unsigned codePage = 1252);
