// Names in the end user's code page: the platform converter's bytes, read back to the same text,
// and double-byte characters whose second byte is 0x5C never taken for a backslash.
#include "tools/corvel_pack/code_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/corvel_pack/info_builder.h"
#include "tools/corvel_pack/manifest.h"
#include "tools/corvel_pack/manifest_checks.h"

namespace {

TEST(CodePageTest, EachCodePageGivesItsBytesAndReadsThemBack) {
    struct Case {
        unsigned codePage;
        const char *text, *bytes;
    } cases[] = {
        {1252, "\xC3\xA9\xE2\x82\xAC", "\xE9\x80"},      // é €
        {932, "\xE8\xA1\xA8", "\x95\x5C"},              // 表, whose second byte is a backslash
        {936, "\xE4\xB8\xAD", "\xD6\xD0"},              // 中
        {949, "\xED\x95\x9C", "\xC7\xD1"},              // 한
        {950, "\xE4\xB8\xAD", "\xA4\xA4"},              // 中
        {874, "\xE0\xB8\x81", "\xA1"},                  // ก
        {1250, "\xC5\x81", "\xA3"},                     // Ł
        {1251, "\xD0\x96", "\xC6"},                     // Ж
        {1253, "\xCE\xA9", "\xD9"},                     // Ω
        {1254, "\xC4\x9F", "\xF0"},                     // ğ
        {1255, "\xD7\x90", "\xE0"},                     // א
        {1256, "\xD8\xB9", "\xDA"},                     // ع
        {1257, "\xC4\x85", "\xE0"},                     // ą
        {1258, "\xE2\x82\xAB", "\xFE"},                 // ₫
        // Raw-byte escapes, in any code page: C1 controls and U+DC80..U+DCFF.
        {1252, "\xC2\x81", "\x81"},
        {932, "\xED\xB2\x81" "a", "\x81" "a"},
    };
    for (const Case& c : cases) {
        std::string bytes;
        uint32_t bad = 0;
        ASSERT_TRUE(Utf8ToCodePage(c.text, c.codePage, bytes, &bad)) << c.codePage << " " << std::hex << bad;
        EXPECT_EQ(c.bytes, bytes) << c.codePage;
        std::string back = CodePageToUtf8(bytes, c.codePage), again;
        ASSERT_TRUE(Utf8ToCodePage(back, c.codePage, again, &bad));
        EXPECT_EQ(bytes, again) << c.codePage;
    }
}

TEST(CodePageTest, CharactersTheCodePageLacksAreRefusedNotSwappedForLookAlikes) {
    struct Case {
        unsigned codePage;
        const char* text;
        uint32_t bad;
    } cases[] = {
        {1252, "A\xC4\x80", 0x100},     // Ā would become A
        {1252, "\xE2\x88\x92", 0x2212}, // − would become -
        {1251, "\xE8\xA1\xA8", 0x8868},
        {932, "\xC3\xA9", 0xE9},        // é would become e
        {1250, "\xE2\x82\xBD", 0x20BD},
    };
    for (const Case& c : cases) {
        std::string bytes;
        uint32_t bad = 0;
        EXPECT_FALSE(Utf8ToCodePage(c.text, c.codePage, bytes, &bad)) << c.codePage << " " << bytes;
        EXPECT_EQ(c.bad, bad) << c.codePage;
    }
    Manifest manifest;
    std::vector<Diagnostic> diagnostics;
    EXPECT_FALSE(ReadManifest("{\"productName\": \"P\", \"files\": [\"C:\\\\\xC4\x80\"]}", 0, manifest, diagnostics));
    ASSERT_EQ(1u, diagnostics.size());
    EXPECT_EQ("m:1:32: error: files[0]: character U+0100 '\xC4\x80' has no byte in code page 1252 (give a raw byte as "
              "\\u0080-\\u009f or \\udc80-\\udcff)",
              FormatDiagnostic("m", diagnostics[0]));
}

TEST(CodePageTest, SecondBytesThatAreBackslashesSplitNothing) {
    // 表 is 95 5C and ソ is 83 5C in code page 932.
    const char* manifest = R"({"codePage": 932, "productName": "P",
        "directories": ["C:\\)" "\xE8\xA1\xA8" R"(", "C:\\)" "\xE8\xA1\xA8" R"(\\sub", "C:\\)" "\xE3\x82\xBD" R"("],
        "registry": [{"key": "HKCU\\)" "\xE8\xA1\xA8" R"(\\x"}]})";
    Manifest got;
    std::vector<Diagnostic> diagnostics;
    ASSERT_TRUE(ReadManifest(manifest, 0, got, diagnostics));
    EXPECT_EQ(932u, got.codePage);
    ASSERT_EQ(1u, got.contents.roots[kCurrentUser].subkeys.size());
    const RegistryKeyEntry& key = got.contents.roots[kCurrentUser].subkeys[0];
    EXPECT_EQ("\x95\x5C", key.name);
    ASSERT_EQ(1u, key.subkeys.size());
    EXPECT_EQ("x", key.subkeys[0].name);
    // The parent listed before its child is found; the ending 5C of ソ is no separator to drop.
    ASSERT_EQ(1u, diagnostics.size());
    EXPECT_NE(std::string::npos, diagnostics[0].message.find("is listed before its subdirectory")) << diagnostics[0].message;
    // The installer's writer takes the same key as one name too.
    corvel_info* info = nullptr;
    std::string error;
    ASSERT_EQ(CORVEL_OK, BuildWriterInfo(got.contents, &info, error, 932)) << error;
    unsigned char* script = nullptr;
    size_t length = 0;
    ASSERT_EQ(CORVEL_OK, corvel_info_compose(info, &script, &length));
    EXPECT_EQ(ComposeScript(got.contents), std::string(reinterpret_cast<char*>(script), length));
    corvel_free(script);
    corvel_info_free(info);

    EXPECT_EQ("C:\\\x83\x5C", FoldPath("C:\\\x83\x5C", 932));
    EXPECT_EQ("C:\\\x83", FoldPath("C:\\\x83\\", 1252));
}

}  // namespace
