/*
 * Pins down ByteString as counted bytes, in which a NUL is content and only some text views stop
 * at it. Inputs holding NULs are built with SetRaw or an explicit length and compared through
 * Bytes, because a plain C string would end at the first one. Most tests run a table of cases and
 * name the failing row. The out-of-range rows fix what callers may count on: the string unchanged,
 * the whole string returned, or a sentinel value.
 */
#include "core/byte_string.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "tests/byte_text.h"

namespace {

TEST(ByteStringTest, ConstructAssignAndAppendKeepNuls) {
    ByteString empty;
    EXPECT_EQ(0u, empty.Length());
    ByteString fromText("abc");
    EXPECT_EQ("abc", Bytes(fromText));

    ByteString withNul;
    withNul.Append("a\0b", 3);
    ByteString copy(withNul);
    EXPECT_EQ(std::string("a\0b", 3), Bytes(copy));
    copy.Append("cd");
    copy.AppendChar(0);
    EXPECT_EQ(std::string("a\0bcd\0", 6), Bytes(copy));
    EXPECT_EQ(std::string("a\0b", 3), Bytes(withNul)) << "appending to a copy changed the original";

    // A null text empties the string. The Append after it then shows that the emptied string can
    // be filled again: 3 bytes, with nothing left of the earlier 6.
    copy.Assign(static_cast<const char*>(nullptr));
    EXPECT_EQ(0u, copy.Length());
    copy.Append(withNul);
    EXPECT_EQ(3u, copy.Length());
}

TEST(ByteStringTest, CStrAddsNulWithoutChangingLength) {
    ByteString s;
    s.Append("ab\0cd", 5);
    const char* text = s.CStr();
    EXPECT_EQ(5u, s.Length());
    EXPECT_STREQ("ab", text);
    // EXPECT_STREQ stops at the NUL inside the content, so the terminator is looked for separately
    // at index Length(), here 5.
    EXPECT_EQ(0, text[5]);
    s.Append("e");
    EXPECT_EQ(std::string("ab\0cde", 6), Bytes(s)) << "append after CStr must follow the content, not the NUL";
    ByteString empty;
    EXPECT_STREQ("", empty.CStr());
}

// Folding goes byte by byte: 0xE5, 0xE4 and 0xF6 pair with 0xC5, 0xC4 and 0xD6, while 0xFC and
// 0xDC stay different even without case. The last row differs only after its NUL, so a comparison
// that stopped there could not prove the folding of b and B.
TEST(ByteStringTest, EqualsFoldsOnlyAsciiAndThreeNordicLetters) {
    // left, right, caseSensitive, expected
    struct Case { std::string a, b; bool cs; bool equal; } cases[] = {
        {"", "", true, true},
        {"abc", "ABC", false, true},
        {"abc", "ABC", true, false},
        {"\xE5\xE4\xF6", "\xC5\xC4\xD6", false, true},
        {"\xFC", "\xDC", false, false},
        {"\xFC", "\xDC", true, false},
        {"abc", "abcd", false, false},
        {std::string("a\0b", 3), std::string("a\0B", 3), false, true},
    };
    for (const Case& c : cases) {
        ByteString a, b;
        SetRaw(a, c.a);
        SetRaw(b, c.b);
        EXPECT_EQ(c.equal, a.Equals(b, c.cs)) << "'" << c.a << "' vs '" << c.b << "' cs=" << c.cs;
    }
    ByteString abc("abc");
    EXPECT_TRUE(abc.Equals("ABC", false));
    EXPECT_FALSE(abc.Equals("ABC", true));
    ByteString withNul;
    withNul.Append("ab\0", 3);
    EXPECT_FALSE(withNul.Equals("ab", true)) << "the text form compares lengths too";
}

TEST(ByteStringTest, ToUpperMapsTheFoldingTable) {
    ByteString s;
    // The bytes { and ` stand just outside a to z in ASCII and catch a range test that is off by
    // one; 0xFC must stay as it is. The length 9 takes in the final NUL.
    SetRaw(s, std::string("az{`\xE5\xE4\xF6\xFC\x00", 9));
    s.ToUpper();
    EXPECT_EQ(std::string("AZ{`\xC5\xC4\xD6\xFC\x00", 9), Bytes(s));
}

// A match must lie wholly between start and the end: "cX" at 5 fills the last two of the 7 bytes,
// while "bcX" from 5 has only two left to match. An empty needle is never found, even at 0.
TEST(ByteStringTest, FindAndFindChar) {
    ByteString s("abcabcX");
    // needle, start, caseSensitive, expected position
    struct Case { const char* needle; uint32_t start; bool cs; uint32_t want; } cases[] = {
        {"abc", 0, true, 0},
        {"abc", 1, true, 3},
        {"ABC", 1, false, 3},
        {"ABC", 0, true, ByteString::kNotFound},
        {"cX", 0, true, 5},  // ends at the last byte
        {"X", 6, true, 6},
        {"", 0, true, ByteString::kNotFound},
        {"abc", 7, true, ByteString::kNotFound},
        {"abcabcXY", 0, true, ByteString::kNotFound},
        {"bcX", 5, true, ByteString::kNotFound},  // longer than what remains
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.want, s.Find(c.needle, c.start, c.cs)) << c.needle << " from " << c.start;
    ByteString overlap("aab");
    // At 0 the first a matches and the second fails against b; the search must resume at 1, not
    // after the bytes already compared.
    EXPECT_EQ(1u, overlap.Find("ab", 0, true)) << "a match may begin inside an earlier partial match";
    ByteString empty;
    EXPECT_EQ(ByteString::kNotFound, empty.Find("a", 0, true));

    EXPECT_EQ(2u, s.FindChar('c', 0));
    EXPECT_EQ(5u, s.FindChar('c', 3));
    EXPECT_EQ(ByteString::kNotFound, s.FindChar('z', 0));
    EXPECT_EQ(ByteString::kNotFound, s.FindChar('a', 7));
}

// A range that does not fit gives the whole string, not a shortened piece: 2 + 3 passes the length
// 4, so "abcd" comes back. Start 4 with count 0 still fits and gives an empty string. In the last
// row start + count wraps to 1 in 32 bits, so a check on the bare sum would let it through.
TEST(ByteStringTest, SubstringGivesWholeStringWhenOutOfRange) {
    ByteString s("abcd");
    // start, count, expected
    struct Case { uint32_t start, count; const char* want; } cases[] = {
        {0, 0, ""},       {1, 2, "bc"},    {0, 4, "abcd"},          {2, 3, "abcd"},
        {4, 0, ""},       {5, 0, "abcd"},  {0, 0xFFFFFFFFu, "abcd"}, {0xFFFFFFFFu, 2, "abcd"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.want, Bytes(s.Substring(c.start, c.count))) << c.start << "," << c.count;
}

// A range that does not fit is refused whole, never trimmed: erasing 3 bytes at 2 of "abcd"
// removes none. Inserting at the length appends, and one position further does nothing.
TEST(ByteStringTest, EraseAndInsertChangeNothingOutOfRange) {
    // initial, erase pos, erase count, expected
    struct EraseCase { const char* text; uint32_t pos, count; const char* want; } erases[] = {
        {"abcd", 0, 0, "abcd"}, {"abcd", 2, 3, "abcd"}, {"abcd", 1, 2, "ad"},
        {"abcd", 0, 4, ""},     {"abcd", 4, 0, "abcd"}, {"abcd", 0xFFFFFFFFu, 2, "abcd"},
        {"0123456789abcdef", 6, 10, "012345"},
    };
    for (const EraseCase& c : erases) {
        ByteString s(c.text);
        s.Erase(c.pos, c.count);
        EXPECT_EQ(c.want, Bytes(s)) << c.text << " erase " << c.pos << "," << c.count;
    }
    // initial, text, pos, expected
    struct InsertCase { const char* text; const char* ins; uint32_t pos; const char* want; } inserts[] = {
        {"abcd", "XY", 0, "XYabcd"}, {"abcd", "XY", 2, "abXYcd"}, {"abcd", "XY", 4, "abcdXY"},
        {"abcd", "XY", 5, "abcd"},   {"", "XY", 0, "XY"},
    };
    for (const InsertCase& c : inserts) {
        ByteString s(c.text);
        s.Insert(c.ins, c.pos);
        EXPECT_EQ(c.want, Bytes(s)) << c.text << " insert at " << c.pos;
    }
    ByteString s("ab");
    // The third argument is the byte count; it carries the y behind the NUL into the string.
    s.Insert("x\0y", 1, 3);
    EXPECT_EQ(std::string("ax\0yb", 5), Bytes(s));
}

TEST(ByteStringTest, CharAtAndReadBigEndian32) {
    ByteString s;
    SetRaw(s, std::string("\x00\x00\x01\x02\xFF", 5));
    EXPECT_EQ(258u, s.ReadBigEndian32(0));
    EXPECT_EQ(0x000102FFu, s.ReadBigEndian32(1));
    // Only three bytes remain at offset 2, so the result is all ones. Real data can hold the same
    // value, hence a caller who must tell them apart checks the offset first.
    EXPECT_EQ(0xFFFFFFFFu, s.ReadBigEndian32(2)) << "offset length - 3";
    EXPECT_EQ(0xFFFFFFFFu, s.ReadBigEndian32(0xFFFFFFFEu)) << "offset + 4 must not wrap";
    EXPECT_EQ(0x02u, s.CharAt(3));
    // Index 5 is past the end and gives 0xFF, which is also the genuine byte at index 4;
    // IsValidIndex separates the two.
    EXPECT_EQ(0xFFu, s.CharAt(5));
    EXPECT_FALSE(s.IsValidIndex(-1));
    EXPECT_TRUE(s.IsValidIndex(4));
    EXPECT_FALSE(s.IsValidIndex(5));
}

// Walks the text as a caller would, with IsValidIndex ending the loop and ReadLine moving the
// cursor. The limit of 100 lines turns a cursor that stands still into a failed test instead of an
// endless loop.
std::vector<std::string> ReadAllLines(const std::string& text, bool wholeLine) {
    ByteString s, line;
    SetRaw(s, text);
    std::vector<std::string> lines;
    int32_t position = 0;
    while (s.IsValidIndex(position) && lines.size() < 100) lines.push_back(Bytes(s.ReadLine(&position, line, wholeLine)));
    EXPECT_EQ(static_cast<int32_t>(s.Length()), position) << "the walk must end at the text's length";
    return lines;
}

// Only the pair CR LF ends a line; a lone CR or LF is content, so "x\r\r\ny" gives "x\r" and "y".
// A final CR LF opens no further empty line. Without whole-line mode a line ended by CR LF is cut
// at its first NUL, yet the cursor still passes the full line; a last line with no CR LF keeps its
// NUL in both modes.
TEST(ByteStringTest, ReadLineSplitsAtCrLfOnly) {
    using Lines = std::vector<std::string>;
    // text, whole-line mode, expected lines
    struct Case { std::string text; bool whole; Lines want; } cases[] = {
        {"a\r\n\r\nb", false, {"a", "", "b"}},
        {"\r\n", false, {""}},
        {"", false, {}},
        {"a\rb\nc\r\n", false, {"a\rb\nc"}},
        {"a\r", false, {"a\r"}},
        {std::string("ab\0cd\r\n", 7), false, {"ab"}},
        {std::string("ab\0cd\r\n", 7), true, {std::string("ab\0cd", 5)}},
        {std::string("ab\0cd", 5), false, {std::string("ab\0cd", 5)}},
        {std::string("ab\0cd", 5), true, {std::string("ab\0cd", 5)}},
        {"x\r\r\ny", false, {"x\r", "y"}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.want, ReadAllLines(c.text, c.whole)) << "text of " << c.text.size() << " bytes";
}

// Errors come back as text in the returned string, which a line could also contain, so callers
// test the cursor beforehand. An empty string has no valid position, not even 0. The cursor stays
// put, so a loop relying on it to advance would not end.
TEST(ByteStringTest, ReadLineOutsideTheTextReportsAndKeepsPosition) {
    ByteString s, line("old");
    int32_t position = 0;
    EXPECT_EQ("Out of bounds", Bytes(s.ReadLine(&position, line, false)));
    EXPECT_EQ(0, position);
    s.Assign("ab");
    position = -1;
    EXPECT_EQ("Out of bounds", Bytes(s.ReadLine(&position, line, false)));
    EXPECT_EQ(-1, position);
    EXPECT_EQ("Invalid param", Bytes(s.ReadLine(nullptr, line, false)));
}

}  // namespace
