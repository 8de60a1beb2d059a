// Both layers removed in one pass must give what removing them one at a time gives: the same
// verdict and, when both are intact, the same script. Cases: every script length around the
// 8-byte and 256-byte periods of the pass, and a change of each single byte of a payload; the
// pass over the whole string and the one fed in pieces, as the file is read, each with the MMX
// registers and with 32-bit words alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/byte_search.h"
#include "info/payload.h"
#include "tools/writer/payload_writer.h"
#include "tests/byte_text.h"

namespace {

std::string ScriptOfLength(size_t n) {
    std::string script;
    for (size_t i = 0; i < n; ++i) script += static_cast<char>(i * 37 + 11);
    return script;
}

// Removes the layers one at a time: the verdict and, when intact, the script.
bool OneAtATime(const std::string& payload, std::string* script) {
    ByteString info;
    SetRaw(info, payload);
    bool intact = UnscrambleLayer(info) && UnscrambleLayer(info);
    *script = Bytes(info);
    return intact;
}

bool BothAtOnce(const std::string& payload, std::string* script) {
    ByteString info;
    SetRaw(info, payload);
    bool intact = UnscramblePayload(info);
    *script = Bytes(info);
    return intact;
}

// The payload's script taken in pieces of piece bytes (the last one shorter) into a buffer of
// its own, as the reader of the executable does.
bool InPieces(const std::string& payload, size_t piece, std::string* script) {
    script->clear();
    if (payload.size() < LayerRemover::kTrailerBytes) return false;
    const uint8_t* stored = reinterpret_cast<const uint8_t*>(payload.data());
    uint32_t n = static_cast<uint32_t>(payload.size());
    uint32_t scriptLength = n - LayerRemover::kTrailerBytes;
    LayerRemover layers;
    layers.Begin(stored + scriptLength, n);
    std::string out(scriptLength, '\x55');
    for (uint32_t done = 0; done < scriptLength; done += static_cast<uint32_t>(piece)) {
        uint32_t count = static_cast<uint32_t>(std::min<size_t>(piece, scriptLength - done));
        layers.Take(stored + done, reinterpret_cast<uint8_t*>(&out[done]), count);
    }
    *script = out;
    return layers.Intact();
}

struct MmxPath {
    explicit MmxPath(bool mmx) { AllowMmx(mmx); }
    ~MmxPath() { AllowMmx(true); }
};

TEST(UnscramblePayloadTest, IntactPayloadsOfEveryLengthGiveTheirScript) {
    const uint8_t keys[][4] = {{0, 0, 0, 0}, {0x21, 0x7E, 0x10, 0xF5}, {0xFF, 0xFF, 0xFF, 0xFF}, {1, 0, 0xFF, 0x80}};
    const size_t lengths[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 255, 256, 257, 263, 264, 1000, 4099};
    for (bool mmx : {true, false}) {
        MmxPath path(mmx);
        for (const auto& k : keys)
            for (size_t n : lengths) {
                std::string script = ScriptOfLength(n);
                std::string payload = WrapLayer(WrapLayer(script, k[0], k[1]), k[2], k[3]);
                std::string got;
                ASSERT_TRUE(BothAtOnce(payload, &got)) << n << " bytes, key " << int(k[0]) << " mmx " << mmx;
                ASSERT_EQ(script, got) << n << " bytes, key " << int(k[0]) << " mmx " << mmx;
                for (size_t piece : {8, 16, 264, 65536}) {
                    ASSERT_TRUE(InPieces(payload, piece, &got)) << n << " bytes in pieces of " << piece << " mmx " << mmx;
                    ASSERT_EQ(script, got) << n << " bytes in pieces of " << piece << " mmx " << mmx;
                }
            }
    }
}

TEST(UnscramblePayloadTest, AnyChangedByteGivesTheVerdictOfOneLayerAtATime) {
    for (size_t n : {0, 13, 40}) {
        const std::string inner = WrapLayer(ScriptOfLength(n), 0x35, 0xC2);
        const std::string payload = WrapLayer(inner, 0x9B, 0x04);
        // A change of the outer layer's bytes, and one made inside an intact outer layer, which
        // only the inner layer's check can see.
        for (bool insideOuter : {false, true})
            for (size_t i = 0; i < (insideOuter ? inner.size() : payload.size()); ++i)
                for (int delta : {1, 0x80}) {
                    std::string damaged = insideOuter ? inner : payload;
                    damaged[i] = static_cast<char>(damaged[i] + delta);
                    if (insideOuter) damaged = WrapLayer(damaged, 0x9B, 0x04);
                    std::string expected, got;
                    bool want = OneAtATime(damaged, &expected);
                    ASSERT_EQ(want, BothAtOnce(damaged, &got)) << (insideOuter ? "inner" : "outer") << " byte " << i << " +" << delta;
                    if (want) {
                        ASSERT_EQ(expected, got) << "byte " << i;
                    }
                    ASSERT_EQ(want, InPieces(damaged, 8, &got)) << (insideOuter ? "inner" : "outer") << " byte " << i << " in pieces";
                }
    }
    // Too short to hold two trailers, whatever the bytes.
    for (size_t n = 0; n < 20; ++n) {
        std::string got;
        EXPECT_FALSE(BothAtOnce(std::string(n, '\0'), &got)) << n << " zero bytes";
    }
}

}  // namespace
