#include <gtest/gtest.h>

#include <string>

#include "info/payload.h"
#include "tools/writer/payload_writer.h"
#include "tests/byte_text.h"

namespace {

// The 22-byte HKEY_CURRENT_USER tree with one flagged key "A" and nothing under it.
const std::string kOneKeyTree = Raw("\0\0\0\0" "\0\0\0\1" "\0\0\0\1" "A\0" "\0\0\0\0\0\0\0\0");

// Layers worked out by hand from the format, not by the writer.
struct LayerCase {
    const char* what;
    std::string content;
    uint8_t step, base;
    std::string layer;
};

const LayerCase kLayerCases[] = {
    // Empty content: the trailer alone; lanes 0 and 1 hold the step and base bytes.
    {"empty content", "", 0x21, 0x7E, Raw("\x21\x7E\x21\x7E\0\0\0\0\0\0")},
    // The added value starts at step + base and grows by step; both wrap modulo 256.
    {"wrap-around", "AB", 0x10, 0xF5, Raw("\x46\x57\x10\xF5\x46\x57\x10\xF5\0\0\0\0")},
    // Step and base zero: the body is the content; lanes 3, 4 and 7 take its non-zero bytes.
    {"22-byte registry tree", kOneKeyTree, 0, 0,
     kOneKeyTree + Raw("\0\0" "\0\0\0\1\x41\0\0\1")},
    {"32 zero bytes", std::string(32, '\0'), 0, 0, std::string(42, '\0')},
    // Sixteen bytes of 0x80 put 0x100 into every lane: the sums wrap to 0.
    {"lane sums wrap", std::string(16, '\x80'), 0, 0, std::string(16, '\x80') + std::string(10, '\0')},
};

TEST(ScrambleTest, LayersMatchHandWorkedBytes) {
    for (const LayerCase& c : kLayerCases) {
        EXPECT_EQ(SpacedHex(c.layer), SpacedHex(WrapLayer(c.content, c.step, c.base))) << c.what;
        ByteString layer;
        SetRaw(layer, c.layer);
        EXPECT_TRUE(UnscrambleLayer(layer)) << c.what;
        EXPECT_EQ(SpacedHex(c.content), SpacedHex(Bytes(layer))) << c.what;
    }
}

TEST(ScrambleTest, LayerShorterThanTrailerFails) {
    for (size_t n = 0; n < 10; ++n) {
        ByteString layer;
        SetRaw(layer, std::string(n, '\0'));
        EXPECT_FALSE(UnscrambleLayer(layer)) << n << " bytes";
    }
}

TEST(ScrambleTest, TwentyBytePayloadGivesEmptyScript) {
    std::string payload = WrapPayload("", 0x35, 0xC2, 0x9B, 0x04);
    ASSERT_EQ(20u, payload.size());
    ByteString info;
    SetRaw(info, payload);
    ASSERT_TRUE(UnscrambleLayer(info));
    ASSERT_TRUE(UnscrambleLayer(info));
    EXPECT_EQ(0u, info.Length());
}

// Every byte of a layer is covered by a lane sum: any single change fails that layer, and a
// change inside the inner layer passes the (rewrapped) outer one and fails the inner.
TEST(ScrambleTest, AnySingleByteChangeFailsItsLayer) {
    const std::string script = Raw("Demo\0" "1\0" "C:\\pre.exe\r\nShared:\r\n") + kOneKeyTree;
    const std::string inner = WrapLayer(script, 0x5D, 0xA3);
    const std::string outer = WrapLayer(inner, 0x07, 0xFF);
    const uint8_t deltas[] = {0x01, 0x80, 0xFF};

    for (size_t i = 0; i < outer.size(); ++i) {
        for (uint8_t delta : deltas) {
            std::string changed = outer;
            changed[i] = static_cast<char>(changed[i] + delta);
            ByteString layer;
            SetRaw(layer, changed);
            EXPECT_FALSE(UnscrambleLayer(layer)) << "outer byte " << i << " of " << outer.size() << " +" << int(delta);
        }
    }
    for (size_t i = 0; i < inner.size(); ++i) {
        for (uint8_t delta : deltas) {
            std::string changed = inner;
            changed[i] = static_cast<char>(changed[i] + delta);
            ByteString layer;
            SetRaw(layer, WrapLayer(changed, 0x07, 0xFF));
            ASSERT_TRUE(UnscrambleLayer(layer)) << "inner byte " << i;
            EXPECT_FALSE(UnscrambleLayer(layer)) << "inner byte " << i << " of " << inner.size() << " +" << int(delta);
        }
    }
}

TEST(ScrambleTest, FailedLayerIsStillUnscrambledAndShortened) {
    std::string layer = WrapLayer("payload", 0x11, 0x22);
    layer.back() = static_cast<char>(layer.back() ^ 1);
    ByteString info;
    SetRaw(info, layer);
    EXPECT_FALSE(UnscrambleLayer(info));
    EXPECT_EQ("payload", Bytes(info));
}

TEST(ScrambleTest, AttachPayloadAppendsOffsetLittleEndian) {
    std::string executable(0x10203, 'M');
    std::string attached = AttachPayload(executable, "PAYLOAD");
    ASSERT_EQ(executable.size() + 7 + 4, attached.size());
    EXPECT_EQ(executable, attached.substr(0, executable.size()));
    EXPECT_EQ("PAYLOAD", attached.substr(executable.size(), 7));
    EXPECT_EQ(SpacedHex(Raw("\x03\x02\x01\x00")), SpacedHex(attached.substr(attached.size() - 4)));

    // No executable: the offset is 0 and the payload is everything before it.
    EXPECT_EQ(SpacedHex(Raw("P\0\0\0\0")), SpacedHex(AttachPayload("", "P")));
}

}  // namespace
