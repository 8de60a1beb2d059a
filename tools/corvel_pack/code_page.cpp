#include "tools/corvel_pack/code_page.h"

#include <stdio.h>

#include "tools/corvel_pack/stub_code_page.h"
#include "tools/writer/corvel_writer.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <errno.h>
#include <iconv.h>

#include <map>
#endif

// Wording for people; it has to be kept in step with IsSupportedCodePage by hand.
const char kSupportedCodePages[] = "874, 932, 936, 949, 950, 1250 to 1258";

bool IsSupportedCodePage(unsigned codePage) {
    return codePage == 874 || codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950 ||
           (codePage >= 1250 && codePage <= 1258);
}

bool IsLeadByte(unsigned codePage, uint8_t byte) { return corvel_is_lead_byte(codePage, byte) != 0; }

// A lead byte takes the next byte with it, whatever that is; as the last byte of the string it
// counts as a character alone.
size_t NextDoubleByteCharacter(unsigned codePage, const std::string& bytes, size_t i) {
    if (i + 1 < bytes.size() && IsLeadByte(codePage, static_cast<uint8_t>(bytes[i]))) return i + 2;
    return i + 1;
}

// U+20AC becomes E2 82 AC. Surrogates are not refused: the raw-byte escapes are lone ones and come
// out as three bytes.
void AppendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

namespace {

#ifdef _WIN32

// False when the code page lacks the character. Best-fit lookalikes are switched off and use of
// the default character is checked, since either would silently change a name.
bool PlatformEncode(unsigned codePage, uint32_t c, std::string& out) {
    wchar_t units[2];
    int count = 1;
    if (c >= 0x10000) {
        // U+1F600 less 0x10000 is 0xF600, which gives the pair D83D DE00.
        units[0] = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
        units[1] = static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        count = 2;
    } else {
        units[0] = static_cast<wchar_t>(c);
    }
    char buffer[8];
    BOOL usedDefault = FALSE;
    int n = WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, units, count, buffer, sizeof buffer, nullptr,
                                &usedDefault);
    if (n <= 0 || usedDefault) return false;
    out.assign(buffer, static_cast<size_t>(n));
    return true;
}

// Accepts exactly one character: a single unit that is no surrogate, or a proper pair. Bytes that
// decode to two separate characters are refused.
bool PlatformDecode(unsigned codePage, const std::string& unit, uint32_t& c) {
    wchar_t units[4];
    int n = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, unit.data(), static_cast<int>(unit.size()), units, 4);
    if (n == 1 && (units[0] < 0xD800 || units[0] > 0xDFFF)) {
        c = units[0];
        return true;
    }
    if (n == 2 && units[0] >= 0xD800 && units[0] <= 0xDBFF && units[1] >= 0xDC00 && units[1] <= 0xDFFF) {
        c = 0x10000 + ((static_cast<uint32_t>(units[0]) - 0xD800) << 10) + (static_cast<uint32_t>(units[1]) - 0xDC00);
        return true;
    }
    return false;
}

#else

// One converter each way per code page, kept until the process ends.
struct Converters {
    // From UTF-32LE to the code page's bytes; kNone if iconv has no such converter.
    iconv_t toBytes;
    iconv_t toText;
};

class ConverterCache {
public:
    ~ConverterCache() {
        for (auto& entry : converters_) {
            if (entry.second.toBytes != kNone) iconv_close(entry.second.toBytes);
            if (entry.second.toText != kNone) iconv_close(entry.second.toText);
        }
    }
    // A failed open is stored as well, so it is not tried again. The returned reference stays
    // valid as more code pages are added, because map elements do not move.
    const Converters& For(unsigned codePage) {
        auto it = converters_.find(codePage);
        if (it != converters_.end()) return it->second;
        std::string name = "CP" + std::to_string(codePage);
        // iconv_open takes the target first. Naming the byte order keeps a byte order mark out of
        // the output, so one character is exactly four bytes.
        Converters made{iconv_open(name.c_str(), "UTF-32LE"), iconv_open("UTF-32LE", name.c_str())};
        return converters_.emplace(codePage, made).first->second;
    }
    static const iconv_t kNone;

private:
    std::map<unsigned, Converters> converters_;
};

const iconv_t ConverterCache::kNone = reinterpret_cast<iconv_t>(-1);

const Converters& ConvertersFor(unsigned codePage) {
    static ConverterCache cache;
    return cache.For(codePage);
}

// Runs one whole conversion from a reset state, the converter's held-back output flushed.
bool RunIconv(iconv_t cd, const std::string& in, std::string& out) {
    if (cd == ConverterCache::kNone) return false;
    // The converter is shared by all calls, and a conversion that failed midway may have left
    // state behind.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // Ample for the single character each caller passes; longer output would make iconv fail, not
    // overrun.
    char buffer[32];
    char* input = const_cast<char*>(in.data());
    size_t inLeft = in.size();
    char* output = buffer;
    size_t outLeft = sizeof buffer;
    if (iconv(cd, &input, &inLeft, &output, &outLeft) == static_cast<size_t>(-1) || inLeft != 0) return false;
    // Some converters hold a character back in case a combining mark follows; without this call it
    // would be missing from the output.
    if (iconv(cd, nullptr, nullptr, &output, &outLeft) == static_cast<size_t>(-1)) return false;
    out.assign(buffer, static_cast<size_t>(output - buffer));
    return true;
}

bool PlatformEncode(unsigned codePage, uint32_t c, std::string& out) {
    // Lowest byte first, as UTF-32LE wants; a code point needs at most 21 bits, so the top byte is
    // zero.
    char in[4] = {static_cast<char>(c), static_cast<char>(c >> 8), static_cast<char>(c >> 16), 0};
    return RunIconv(ConvertersFor(codePage).toBytes, std::string(in, 4), out);
}

bool PlatformDecode(unsigned codePage, const std::string& unit, uint32_t& c) {
    std::string out;
    if (!RunIconv(ConvertersFor(codePage).toText, unit, out) || out.size() != 4) return false;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(out.data());
    c = p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    return true;
}

#endif

// A whole character of the code page: one byte that is no lead byte, or a lead byte and another.
bool IsOneCharacter(unsigned codePage, const std::string& bytes) {
    // A lead byte alone is refused, since it would swallow the byte after it when read back.
    if (bytes.size() == 1) return !IsLeadByte(codePage, static_cast<uint8_t>(bytes[0]));
    return bytes.size() == 2 && IsDoubleByteCodePage(codePage) && IsLeadByte(codePage, static_cast<uint8_t>(bytes[0]));
}

// Code points that carry a bare byte: U+0080 to U+009F are the byte itself, U+DC80 to U+DCFF are
// 0xDC00 plus the byte. The latter are lone surrogates, which no real character uses.
bool IsRawByteEscape(uint32_t c) { return (c >= 0x80 && c <= 0x9F) || (c >= 0xDC80 && c <= 0xDCFF); }

// Private-use characters are each vendor's own (Windows maps the double-byte code pages'
// user-defined areas to them, iconv does not): no bytes in any code page.
bool IsPrivateUse(uint32_t c) { return (c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000; }

// Characters that iconv's and Windows' tables give different bytes, or that only one of them
// has: refused in both builds, so that the two never part.
struct Disputed {
    unsigned codePage;
    uint32_t first, last;
};
// Searched from the start for each character that gets this far, so the order of the rows does not
// matter.
const Disputed kDisputed[] = {
#include "tools/corvel_pack/code_page_disputed.inc"
};

bool IsDisputed(unsigned codePage, uint32_t c) {
    for (const Disputed& d : kDisputed)
        if (d.codePage == codePage && c >= d.first && c <= d.last) return true;
    return false;
}

// The escapes are settled before the platform is asked, so its tables cannot give them another
// meaning. On false, out may hold a rejected result.
bool EncodeCharacter(unsigned codePage, uint32_t c, std::string& out) {
    if (c < 0x80) {
        out.assign(1, static_cast<char>(c));
        return true;
    }
    if (c <= 0x9F) {
        out.assign(1, static_cast<char>(c));
        return true;
    }
    if (c >= 0xDC80 && c <= 0xDCFF) {
        // U+DCE9 gives the byte E9.
        out.assign(1, static_cast<char>(c - 0xDC00));
        return true;
    }
    if (IsPrivateUse(c) || IsDisputed(codePage, c)) return false;
    uint32_t back;
    // Converting back catches a character whose bytes stand for a different one.
    return PlatformEncode(codePage, c, out) && IsOneCharacter(codePage, out) && PlatformDecode(codePage, out, back) &&
           back == c;
}

// Where two byte sequences decode to one character, only the one the encoder gives back passes;
// the other is left to the raw-byte escapes.
bool DecodeCharacter(unsigned codePage, const std::string& unit, uint32_t& c) {
    std::string again;
    return PlatformDecode(codePage, unit, c) && c >= 0xA0 && !IsRawByteEscape(c) && !IsPrivateUse(c) &&
           !IsDisputed(codePage, c) && PlatformEncode(codePage, c, again) && again == unit;
}

// 0x81 becomes U+0081 and 0xE9 becomes U+DCE9; EncodeCharacter undoes both.
void AppendRawByte(std::string& out, uint8_t byte) { AppendUtf8(out, byte <= 0x9F ? byte : 0xDC00u + byte); }

}  // namespace

unsigned DefaultCodePage() {
#ifdef _WIN32
    unsigned acp = GetACP();
    // 65001 where Windows' system-wide UTF-8 option is on: the 32-bit stubs read UTF-8 there too.
    return IsSupportedCodePage(acp) || acp == kUtf8CodePage ? acp : 1252;
#else
    return 1252;
#endif
}

bool Utf8ToCodePage(const std::string& utf8, unsigned codePage, std::string& bytes, uint32_t* badCodePoint) {
    if (codePage == kUtf8CodePage || codePage == kAsciiOnlyCodePage) return Utf8ForStub64(utf8, codePage, bytes, badCodePoint);
    bytes.clear();
    std::string one;
    size_t i = 0;
    while (i < utf8.size()) {
        unsigned char lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            // ASCII is the same byte in every supported code page: a run of it in one step.
            size_t end = i + 1;
            while (end < utf8.size() && static_cast<unsigned char>(utf8[end]) < 0x80) ++end;
            bytes.append(utf8, i, end - i);
            i = end;
            continue;
        }
        int extra = lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
        uint32_t c = lead & (0x3F >> extra);
        // The text comes from the JSON reader, which has refused malformed UTF-8; a short tail is
        // still not read past.
        for (int k = 1; k <= extra && i + k < utf8.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += static_cast<size_t>(extra) + 1;
        if (!EncodeCharacter(codePage, c, one)) {
            if (badCodePoint) *badCodePoint = c;
            return false;
        }
        bytes += one;
    }
    return true;
}

std::string CodePageToUtf8(const std::string& bytes, unsigned codePage) {
    if (codePage == kUtf8CodePage || codePage == kAsciiOnlyCodePage) return bytes;
    std::string out;
    size_t i = 0;
    while (i < bytes.size()) {
        uint8_t byte = static_cast<uint8_t>(bytes[i]);
        if (byte < 0x80) {
            out += static_cast<char>(byte);
            ++i;
            continue;
        }
        size_t next = NextCharacter(codePage, bytes, i);
        uint32_t c;
        if (DecodeCharacter(codePage, bytes.substr(i, next - i), c)) {
            AppendUtf8(out, c);
            i = next;
        } else {
            AppendRawByte(out, byte);  // a lead byte whose pair is no character stands alone
            ++i;
        }
    }
    return out;
}

std::string DescribeCodePoint(uint32_t codePoint) {
    char text[16];
    snprintf(text, sizeof text, "U+%04X", codePoint);
    std::string out = text;
    // Controls and surrogates get the number alone, as they have no printable form; others are
    // also shown in quotes.
    if (codePoint >= 0xA0 && !(codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        out += " '";
        AppendUtf8(out, codePoint);
        out += "'";
    }
    return out;
}
