// ByteString <-> std::string for tests: the bytes as they stand, NULs included.
#pragma once

#include <stddef.h>
#include <stdio.h>

#include <string>

#include "core/byte_string.h"

inline std::string Bytes(const ByteString& s) {
    return s.Length() ? std::string(reinterpret_cast<const char*>(s.Bytes()), s.Length()) : std::string();
}

inline void SetRaw(ByteString& s, const std::string& bytes) {
    s.Assign("");
    if (!bytes.empty()) s.Append(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// A string literal with every byte up to its end, NULs included.
template <size_t N>
std::string Raw(const char (&text)[N]) {
    return std::string(text, N - 1);
}

// Upper-case hexadecimal, a blank after each byte: "4D 5A ", for a failure message.
inline std::string SpacedHex(const std::string& bytes) {
    std::string out;
    char two[4];
    for (unsigned char c : bytes) {
        snprintf(two, sizeof two, "%02X ", c);
        out += two;
    }
    return out;
}
