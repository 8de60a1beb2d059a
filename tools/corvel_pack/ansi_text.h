// Manifest strings are UTF-8; the uninstaller's paths and names are Windows-1252 bytes.
//
// UTF-8 to bytes: each code point U+0000..U+00FF becomes the byte of the same value (so
// U+0080..U+009F give the raw bytes 0x80..0x9F), and the 27 characters that Windows-1252 places
// at 0x80..0x9F (the euro sign, curly quotes, dashes...) become their byte too. Any other code
// point has no byte and is refused.
//
// Bytes to text: the same mapping back, written as the body of a JSON string literal, so that
// what inspect prints can be pasted into a manifest.
#pragma once

#include <string>

// False when a code point has no byte; *badCodePoint then names it.
bool Utf8ToAnsi(const std::string& utf8, std::string& ansi, unsigned long* badCodePoint);

// The bytes as a JSON string literal, quotes included.
std::string QuoteAnsi(const std::string& ansi);
