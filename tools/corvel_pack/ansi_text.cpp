#include "tools/corvel_pack/ansi_text.h"

#include <stdint.h>
#include <stdio.h>

namespace {

// Windows-1252 bytes 0x80..0x9F; 0 where the code page defines no character.
const uint16_t kHighControls[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

bool CodePointToByte(unsigned long codePoint, char& byte) {
    if (codePoint <= 0xFF) {
        byte = static_cast<char>(codePoint);
        return true;
    }
    for (int i = 0; i < 32; ++i) {
        if (kHighControls[i] == codePoint) {
            byte = static_cast<char>(0x80 + i);
            return true;
        }
    }
    return false;
}

void AppendUtf8(std::string& out, unsigned long codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

}  // namespace

bool Utf8ToAnsi(const std::string& utf8, std::string& ansi, unsigned long* badCodePoint) {
    ansi.clear();
    size_t i = 0;
    while (i < utf8.size()) {
        unsigned char lead = static_cast<unsigned char>(utf8[i]);
        int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
        unsigned long codePoint = extra == 0 ? lead : lead & (0x3F >> extra);
        // The JSON parser has already refused malformed UTF-8; a short tail is still not read past.
        for (int k = 1; k <= extra && i + k < utf8.size(); ++k)
            codePoint = (codePoint << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += extra + 1;
        char byte;
        if (!CodePointToByte(codePoint, byte)) {
            if (badCodePoint) *badCodePoint = codePoint;
            return false;
        }
        ansi += byte;
    }
    return true;
}

std::string QuoteAnsi(const std::string& ansi) {
    std::string out = "\"";
    for (char c : ansi) {
        unsigned char byte = static_cast<unsigned char>(c);
        switch (byte) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\t': out += "\\t"; continue;
        case '\r': out += "\\r"; continue;
        case '\n': out += "\\n"; continue;
        default: break;
        }
        unsigned long codePoint = byte;
        if (byte >= 0x80 && byte < 0xA0 && kHighControls[byte - 0x80] != 0) codePoint = kHighControls[byte - 0x80];
        bool invisible = byte < 0x20 || byte == 0x7F || (byte >= 0x80 && codePoint == byte && byte <= 0xA0) ||
                         byte == 0xAD;
        if (invisible) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
        } else {
            AppendUtf8(out, codePoint);
        }
    }
    out += '"';
    return out;
}
