// The word and MMX searches against a byte-by-byte reading of the same bytes, for every start and
// length of a buffer whose bytes are chosen to trip the four-byte tricks: the byte sought next
// to a zero byte and to bytes one above or below it, pairs that straddle a word or a block of
// the eight-byte registers. Both paths: the processor's choice and the 32-bit words alone.
#include <gtest/gtest.h>

#include <stdint.h>

#include <vector>

#include "core/byte_search.h"

namespace {

const uint8_t* NaiveFindByte(const uint8_t* p, uint32_t n, uint8_t c) {
    for (uint32_t i = 0; i < n; ++i)
        if (p[i] == c) return p + i;
    return nullptr;
}

const uint8_t* NaiveFindPair(const uint8_t* p, uint32_t n, uint8_t a, uint8_t b) {
    for (uint32_t i = 0; i + 1 < n; ++i)
        if (p[i] == a && p[i + 1] == b) return p + i;
    return nullptr;
}

struct Buffer {
    const char* what;
    std::vector<uint8_t> bytes;
};

std::vector<Buffer> Buffers() {
    std::vector<Buffer> buffers = {
        {"neighbours of ':' and CR, zero bytes", {0, ':', 1, '\r', ':', ':', 0x3B, '\r', 0x0E, ':', '\r', 0, 0x80, ':', 0xFF, '\r',
                                                  ':', 0x01, '\r', ':', 0, '\r', 0x39, 0x0C, ':', '\r', '\n', 0, ':'}},
        {"no match at all", std::vector<uint8_t>(37, 'a')},
        {"bytes above 0x80", {0xBA, 0x8D, 0xBA, 0x8D, 0x3A, 0x0D, 0xBA, 0x0D, 0x3A, 0x8D, 0xFF, 0x3A, 0x0D}},
    };
    std::vector<uint8_t> last(41, 'x');
    last.back() = '\r';
    last[last.size() - 2] = ':';
    buffers.push_back({"the pair in the last two bytes", last});
    return buffers;
}

TEST(ByteSearchTest, FindsWhatAByteByByteReadingFinds) {
    const uint8_t sought[][2] = {{':', '\r'}, {0, ':'}, {0xBA, 0x8D}, {0x3A, 0x0D}, {'x', 'x'}, {0xFF, 0}};
    for (bool mmx : {true, false}) {
        AllowMmx(mmx);
        for (const Buffer& buffer : Buffers()) {
            const uint8_t* data = buffer.bytes.data();
            uint32_t size = static_cast<uint32_t>(buffer.bytes.size());
            for (uint32_t start = 0; start <= size; ++start)
                for (uint32_t count = 0; start + count <= size; ++count)
                    for (const auto& s : sought) {
                        ASSERT_EQ(NaiveFindByte(data + start, count, s[0]), FindByte(data + start, count, s[0]))
                            << buffer.what << " at " << start << " count " << count << " byte " << int(s[0]) << " mmx " << mmx;
                        ASSERT_EQ(NaiveFindPair(data + start, count, s[0], s[1]), FindBytePair(data + start, count, s[0], s[1]))
                            << buffer.what << " at " << start << " count " << count << " pair " << int(s[0]) << "," << int(s[1]) << " mmx " << mmx;
                    }
        }
    }
    AllowMmx(true);
}

}  // namespace
