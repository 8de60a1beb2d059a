// The end user's ANSI code page: the uninstaller's paths and names are bytes in it.
//
// Manifest text (UTF-8) becomes bytes with the platform's own converter: iconv on the host,
// WideCharToMultiByte with WC_NO_BEST_FIT_CHARS on Windows, so that no character is swapped for
// a look-alike. Both give the same bytes because a character is taken only when it is one
// character of the code page that reads back as itself, and because three ranges never reach the
// converter, in any code page:
//   U+0000..U+007F  the byte of the same value (every supported code page is ASCII there);
//   U+0080..U+009F  the raw byte of the same value (so "\u0081" gives the byte 0x81);
//   U+DC80..U+DCFF  the raw byte 0x80..0xFF (written "\udc80".."\udcff" in a manifest).
// Bytes back to text take the same way in reverse; a byte that is no character of the code page
// becomes its raw-byte escape, so that the text converts back to the same bytes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

// 874, 932, 936, 949, 950 and 1250 to 1258.
bool IsSupportedCodePage(unsigned codePage);
extern const char kSupportedCodePages[];  // the list above, for messages

// 1252 on the host; the running system's ANSI code page (GetACP) on Windows (65001, UTF-8, where
// the system-wide UTF-8 option is on), or 1252 when that is none of the supported ones.
unsigned DefaultCodePage();

// False when a character has no byte in the code page; *badCodePoint then names it.
bool Utf8ToCodePage(const std::string& utf8, unsigned codePage, std::string& bytes, uint32_t* badCodePoint);

// The bytes as UTF-8 text, raw-byte escapes (as U+0080..U+009F and U+DC80..U+DCFF) where a byte is
// no character of the code page.
std::string CodePageToUtf8(const std::string& bytes, unsigned codePage);

// True for the first byte of a double-byte character (none in single-byte code pages).
bool IsLeadByte(unsigned codePage, uint8_t byte);

// The position after the character that starts at i: a lead byte takes the byte after it along,
// so that a second byte 0x5C is never read as a backslash.
size_t NextDoubleByteCharacter(unsigned codePage, const std::string& bytes, size_t i);
// 932, 936, 949 and 950: the code pages whose characters may take two bytes.
inline bool IsDoubleByteCodePage(unsigned codePage) { return codePage >= 932 && codePage <= 950; }

inline size_t NextCharacter(unsigned codePage, const std::string& bytes, size_t i) {
    // Lead bytes are 0x81 and up.
    if (!IsDoubleByteCodePage(codePage) || i >= bytes.size() || static_cast<uint8_t>(bytes[i]) < 0x80) return i + 1;
    return NextDoubleByteCharacter(codePage, bytes, i);
}

// The UTF-8 bytes of one code point appended to out.
void AppendUtf8(std::string& out, uint32_t c);

// "U+00E9 'é'" for a message.
std::string DescribeCodePoint(uint32_t codePoint);
