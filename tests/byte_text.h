// ByteString <-> std::string for tests: the bytes as they stand, NULs included.
#pragma once

#include <stddef.h>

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
