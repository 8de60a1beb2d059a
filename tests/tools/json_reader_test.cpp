#include "tools/corvel_pack/json_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The string a document of one JSON string literal decodes to, or "error L:C: message".
std::string Decoded(const std::string& literal) {
    JsonValue root;
    std::vector<JsonError> errors;
    if (!ParseJson(literal, root, errors)) {
        const JsonError& e = errors.at(0);
        return "error " + std::to_string(e.place.line) + ":" + std::to_string(e.place.column) + ": " + e.message;
    }
    return root.text;
}

// Strings are read a word of eight bytes at a time where they are plain: each escape and each
// byte that needs more is tried at every place in a word, and where the string ends there.
TEST(JsonReaderTest, StringsDecodeAlikeWhereverTheirEscapesStand) {
    const struct {
        const char *escaped, *decoded;
    } escapes[] = {
        {"\\\\", "\\"}, {"\\/", "/"},   {"\\b", "\b"},      {"\\f", "\f"},         {"\\n", "\n"},
        {"\\r", "\r"},  {"\\t", "\t"},  {"\\\"", "\""},     {"\\u0041", "A"},      {"\\u00e9", "\xC3\xA9"},
        {"\xC3\xA9", "\xC3\xA9"},       {"\\udc80", "\xED\xB2\x80"}, {"\\ud83d\\ude00", "\xF0\x9F\x98\x80"},
    };
    for (const auto& e : escapes) {
        for (size_t before = 0; before <= 17; ++before) {
            for (size_t after : {0, 1, 7, 8, 9}) {
                std::string head(before, 'a'), tail(after, 'z');
                std::string literal = "\"" + head + e.escaped + tail + "\"";
                EXPECT_EQ(head + e.decoded + tail, Decoded(literal)) << literal;
                // Twice in a row, and a quote escaped after it.
                literal = "\"" + head + e.escaped + e.escaped + tail + "\\\"\"";
                EXPECT_EQ(head + e.decoded + e.decoded + tail + "\"", Decoded(literal)) << literal;
            }
        }
    }
}

// After escapes, a mistake is still reported at its column: one a byte, a UTF-8 character one.
TEST(JsonReaderTest, MistakesInStringsStandAtTheirColumns) {
    const struct {
        const char *literal, *error;
    } cases[] = {
        {"\"C:\\\\Program Files\\\\\x01\"", "error 1:21: a control character in a string must be written as an escape"},
        {"\"C:\\\\dir\\\\abcdefgh\\x\"", "error 1:19: unknown escape \\x"},
        {"\"\xC3\xA9\\\\\\q\"", "error 1:5: unknown escape \\q"},
        {"\"abcdefghijk\\\\", "error 1:15: the string has no closing quote"},
        {"\"abcdefghijk\\\"", "error 1:15: the string has no closing quote"},
        {"\"abc\\\\def\nghi\"", "error 1:10: the string has no closing quote on its line"},
        {"\"abcdefghij\\\\\xC3\"", "error 1:14: the text is not valid UTF-8 here"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error, Decoded(c.literal)) << c.literal;
}

// A string is plain text when it is ASCII without NUL, CR, TAB or '$'; the manifest takes such a
// line as it stands, so a '$' missed anywhere in it would leave a placeholder unexpanded, and a
// CR or TAB missed a refusal unsaid.
TEST(JsonReaderTest, PlainTextIsToldWhereverTheByteStands) {
    const struct {
        const char* inserted;
        bool plain;
    } cases[] = {
        {"", true}, {"\\\\", true}, {"\\n", true}, {"\\/", true}, {"$", false}, {"\\r", false},
        {"\\t", false}, {"\\u0000", false}, {"\xC3\xA9", false},
    };
    for (const auto& c : cases) {
        for (size_t before = 0; before <= 17; ++before) {
            for (const char* after : {"", "b", "bcdefghij"}) {
                std::string literal = "\"" + std::string(before, 'a') + c.inserted + after + "\"";
                JsonValue root;
                std::vector<JsonError> errors;
                ASSERT_TRUE(ParseJson(literal, root, errors)) << literal;
                EXPECT_EQ(c.plain, root.plainText) << literal;
            }
        }
    }
}

}  // namespace
