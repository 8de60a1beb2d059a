// Both builds of corvel-pack must give the same bytes for the same text in every code page, though
// one converts with iconv and the other with WideCharToMultiByte, whose tables differ in places.
// Each build makes the whole table (every character to its bytes, every byte and pair of bytes
// back to text) and holds its digest against the one file that both read; CORVEL_CODE_PAGE_TABLES
// names a directory to write the tables into, to see where two builds part.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tools/corvel_pack/code_page.h"

namespace {

const unsigned kCodePages[] = {874, 932, 936, 949, 950, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258};

std::string Utf8(uint32_t c) {
    std::string out;
    AppendUtf8(out, c);
    return out;
}

std::string Hex(const std::string& bytes) {
    std::string out;
    char two[4];
    for (char b : bytes) {
        snprintf(two, sizeof two, "%02X", static_cast<unsigned char>(b));
        out += two;
    }
    return out;
}

// One line per character that has bytes, then one per byte or byte pair with the text it reads as.
std::string Table(unsigned codePage) {
    std::string table;
    for (uint32_t c = 0xA0; c < 0x30000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        std::string bytes;
        if (Utf8ToCodePage(Utf8(c), codePage, bytes, nullptr)) {
            char line[32];
            snprintf(line, sizeof line, "U+%04X ", c);
            table += line + Hex(bytes) + "\n";
        }
    }
    for (unsigned first = 0x80; first <= 0xFF; ++first) {
        std::string one(1, static_cast<char>(first));
        if (!IsLeadByte(codePage, static_cast<uint8_t>(first))) {
            table += Hex(one) + " " + Hex(CodePageToUtf8(one, codePage)) + "\n";
            continue;
        }
        for (unsigned second = 0x40; second <= 0xFF; ++second) {
            std::string two = one + static_cast<char>(second);
            table += Hex(two) + " " + Hex(CodePageToUtf8(two, codePage)) + "\n";
        }
    }
    return table;
}

std::string Digest(const std::string& text) {
    uint64_t h = 14695981039346656037ull;
    for (char c : text) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    char out[24];
    snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
    return out;
}

TEST(CodePageTable, BothBuildsGiveTheSameBytesInEveryCodePage) {
    std::ifstream file(CORVEL_CODE_PAGE_DIGESTS);
    ASSERT_TRUE(file) << CORVEL_CODE_PAGE_DIGESTS;
    std::stringstream expected;
    expected << file.rdbuf();
    std::string got;
    const char* dump = getenv("CORVEL_CODE_PAGE_TABLES");
    for (unsigned codePage : kCodePages) {
        std::string table = Table(codePage);
        size_t lines = 0;
        for (char c : table) lines += c == '\n';
        got += std::to_string(codePage) + " " + std::to_string(lines) + " " + Digest(table) + "\n";
        if (dump) std::ofstream(std::string(dump) + "/" + std::to_string(codePage) + ".txt", std::ios::binary) << table;
    }
    EXPECT_EQ(expected.str(), got);
}

}  // namespace
