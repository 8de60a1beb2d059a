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

// Strings are read a machine word at a time where they are plain: each escape and each byte
// that needs more is tried at every place in several words, and where the string ends there.
TEST(JsonReaderTest, StringsDecodeAlikeWhereverTheirEscapesStand) {
    const struct {
        const char *escaped, *decoded;
    } escapes[] = {
        {"\\\\", "\\"}, {"\\/", "/"},   {"\\b", "\b"},      {"\\f", "\f"},         {"\\n", "\n"},
        {"\\r", "\r"},  {"\\t", "\t"},  {"\\\"", "\""},     {"\\u0041", "A"},      {"\\u00e9", "\xC3\xA9"},
        {"\xC3\xA9", "\xC3\xA9"},       {"\\udc80", "\xED\xB2\x80"}, {"\\ud83d\\ude00", "\xF0\x9F\x98\x80"},
    };
    for (const auto& e : escapes) {
        for (size_t before = 0; before <= 33; ++before) {
            for (size_t after : {0, 1, 7, 8, 9, 15, 16, 17}) {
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
        for (size_t before = 0; before <= 33; ++before) {
            for (const char* after : {"", "b", "bcdefghij", "bcdefghijklmnopqr"}) {
                std::string literal = "\"" + std::string(before, 'a') + c.inserted + after + "\"";
                JsonValue root;
                std::vector<JsonError> errors;
                ASSERT_TRUE(ParseJson(literal, root, errors)) << literal;
                EXPECT_EQ(c.plain, root.plainText) << literal;
            }
        }
    }
}

// An array of strings keeps them side by side; an item that is no string, or a reader asking for
// its items, turns them into values with the same texts, places and plain marks.
TEST(JsonReaderTest, ArraysOfStringsGiveTheSameItemsInEitherForm) {
    const struct {
        const char* document;
        bool stringsOnly;
        size_t onTheSecondLine;  // the item at line 2, column 3
    } cases[] = {
        {"[\"a\", \"b$\",\n  \"\\u00e9\"]", true, 2},
        {"[\"a\", \"b$\",\n  \"\\u00e9\", 4]", false, 2},
        {"[4, \"a\", \"b$\",\n  \"\\u00e9\"]", false, 3},
    };
    for (const auto& c : cases) {
        JsonValue root;
        std::vector<JsonError> errors;
        ASSERT_TRUE(ParseJson(c.document, root, errors)) << c.document;
        EXPECT_EQ(c.stringsOnly, root.Strings() != nullptr) << c.document;
        const size_t count = root.ItemCount();
        std::vector<JsonPlace> places;
        for (size_t i = 0; i < count; ++i) places.push_back(root.ItemPlace(i));
        const std::vector<JsonValue>& items = root.Items();
        ASSERT_EQ(count, items.size()) << c.document;
        EXPECT_EQ(nullptr, root.Strings());
        std::vector<std::string> texts;
        for (size_t i = 0; i < count; ++i) {
            EXPECT_EQ(places[i].line, items[i].place.line) << c.document << " item " << i;
            EXPECT_EQ(places[i].column, items[i].place.column) << c.document << " item " << i;
            if (items[i].kind != JsonKind::kString) continue;
            texts.push_back(items[i].text + (items[i].plainText ? " plain" : ""));
        }
        EXPECT_EQ((std::vector<std::string>{"a plain", "b$", "\xC3\xA9"}), texts) << c.document;
        EXPECT_EQ(2u, items[c.onTheSecondLine].place.line) << c.document;
        EXPECT_EQ(3u, items[c.onTheSecondLine].place.column) << c.document;
    }
}

// A mistake inside a string of an array of strings ends the reading; the items read before it
// stay whole, in either form.
TEST(JsonReaderTest, AnArrayLeftByAMistakeInAStringKeepsTheItemsBefore) {
    for (const char* document : {"[\"a\", \"b", "[\"a\", \"b\\q\"]", "[\"a\", \"b\n\"]"}) {
        JsonValue root;
        std::vector<JsonError> errors;
        ASSERT_FALSE(ParseJson(document, root, errors)) << document;
        EXPECT_EQ(1u, root.ItemCount()) << document;
        const std::vector<JsonValue>& items = root.Items();
        ASSERT_EQ(1u, items.size()) << document;
        EXPECT_EQ("a", items[0].text) << document;
        EXPECT_TRUE(items[0].plainText) << document;
    }
}

}  // namespace
