// Manifest strings are UTF-8; the uninstaller's paths and names are bytes in the end user's ANSI
// code page (Windows-1252 unless told otherwise). The conversion rules are in code_page.h.
#pragma once

#include <string>

// The bytes as a JSON string literal, quotes included, that converts back to the same bytes.
std::string QuoteAnsi(const std::string& ansi, unsigned codePage = 1252);
