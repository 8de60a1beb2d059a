// ByteString when the movable memory behind it runs out (the host's allocator refuses on demand).
#include <gtest/gtest.h>

#include <string>

#include "core/byte_string.h"
#include "tests/byte_text.h"

namespace {

// From the next request on, every allocation and resize is refused until the scope ends.
class MemoryExhausted {
public:
    MemoryExhausted() {
        HostMemoryFailAfter(1);
        GlobalFree(GlobalAlloc(GMEM_MOVEABLE, 0));  // the one request still allowed
    }
    MemoryExhausted(const MemoryExhausted&) = delete;
    MemoryExhausted& operator=(const MemoryExhausted&) = delete;
    ~MemoryExhausted() { HostMemoryFailAfter(0); }
};

TEST(ByteStringMemoryTest, CStrWithoutRoomForTheNulGivesNoText) {
    // content before CStr; an empty string is no way out either
    for (const std::string& content : {std::string("C:\\a"), std::string()}) {
        SCOPED_TRACE("'" + content + "'");
        ByteString s(content.c_str());
        const char* text;
        {
            MemoryExhausted exhausted;
            text = s.CStr();
        }
        EXPECT_EQ(nullptr, text);
        EXPECT_EQ(content, Bytes(s)) << "the string itself is as it was";
        ASSERT_NE(nullptr, s.CStr()) << "with memory back, the text is there";
        EXPECT_EQ(content, std::string(s.CStr()));
    }
}

TEST(ByteStringMemoryTest, ALineThatCannotBeCopiedLeavesNoLineAndTheCursorMovesOn) {
    ByteString list("first\r\nsecond line\r\nthird\r\n");
    ByteString line;
    int32_t cursor = 0;
    list.ReadLine(&cursor, line, false);
    ASSERT_EQ("first", Bytes(line));
    {
        MemoryExhausted exhausted;
        list.ReadLine(&cursor, line, false);
    }
    EXPECT_EQ("", Bytes(line)) << "never the line before it";
    list.ReadLine(&cursor, line, false);
    EXPECT_EQ("third", Bytes(line));
    EXPECT_FALSE(list.IsValidIndex(cursor));
}

}  // namespace
