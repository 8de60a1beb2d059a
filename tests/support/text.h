// Small text helpers of the tests, for both builds.
#pragma once

#include <stdint.h>

#include <string>

namespace corvel_test {

// Lower-case hexadecimal digits of every byte, two a byte.
inline std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// value in exactly digits lower-case hexadecimal digits, most significant first.
inline std::string HexNumber(uint32_t value, int digits = 8) {
    static const char hex[] = "0123456789abcdef";
    std::string out(static_cast<size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4) out[static_cast<size_t>(i)] = hex[value & 15];
    return out;
}

// ASCII letters only: Windows compares file and key names so, whatever the code page.
inline std::string UpperAscii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Replaces every occurrence of from in text.
inline std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    if (from.empty()) return text;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace corvel_test
