// Differential fuzzing of ByteString's line reader and search operations against a plain
// std::string model of the same rules. Input: 4 parameter words (positions/counts, any values),
// a needle length byte, the needle, then the text.
#include <stdint.h>
#include <string.h>

#include <string>

#include "core/byte_string.h"
#include "tests/byte_text.h"

namespace {

// Takes the next four bytes, high byte first, and moves data and size past them. Once the input
// runs out the missing bytes count as zero, so 01 02 alone gives 0x01020000 and short inputs still
// run every check.
uint32_t Word(const uint8_t*& data, size_t& size) {
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i) {
        w = (w << 8) | (size ? *data : 0);
        if (size) ++data, --size;
    }
    return w;
}

uint8_t Fold(uint8_t c) { return FoldCase(c); }

uint32_t ModelFind(const std::string& s, const std::string& needle, uint32_t start, bool cs) {
    // The needle ends at its first NUL, since Find receives it as a C string.
    size_t m = needle.find('\0') == std::string::npos ? needle.size() : needle.find('\0');
    // An empty needle is never found. start is compared with the size before the subtraction,
    // which would otherwise wrap.
    if (m == 0 || start >= s.size() || m > s.size() - start) return ByteString::kNotFound;
    for (size_t i = start; i + m <= s.size(); ++i) {
        size_t k = 0;
        while (k < m && (cs ? s[i + k] == needle[k] : Fold(s[i + k]) == Fold(needle[k]))) ++k;
        if (k == m) return static_cast<uint32_t>(i);
    }
    return ByteString::kNotFound;
}

// Traps instead of using assert, so a mismatch stops the fuzzer in builds with NDEBUG too.
void Check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t a = Word(data, size), b = Word(data, size), c = Word(data, size);
    size_t needleLength = size ? *data++ % 8 : 0;
    if (size) --size;
    if (needleLength > size) needleLength = size;
    std::string needle(reinterpret_cast<const char*>(data), needleLength);
    data += needleLength;
    size -= needleLength;
    std::string model(reinterpret_cast<const char*>(data), size);

    ByteString text;
    text.Append(model.data(), static_cast<uint32_t>(model.size()));
    Check(Bytes(text) == model);

    // Line walk in both modes: lines rejoined with CR LF give back the text (whole-line mode),
    // and the walk ends exactly at the end.
    for (bool whole : {true, false}) {
        ByteString line;
        int32_t position = 0;
        std::string rejoined;
        size_t lines = 0;
        while (text.IsValidIndex(position)) {
            int32_t before = position;
            text.ReadLine(&position, line, whole);
            // Each read must advance, or the walk would never end.
            Check(position > before);
            std::string got = Bytes(line);
            size_t crlf = model.find("\r\n", static_cast<size_t>(before));
            std::string want = model.substr(static_cast<size_t>(before), crlf == std::string::npos ? std::string::npos : crlf - before);
            // Only a line ended by CR LF is cut at its first NUL, and only when whole is false:
            // "a\0b\r\nc\0d" reads as "a", then "c\0d" with its NUL kept.
            if (!whole && crlf != std::string::npos && want.find('\0') != std::string::npos) want.resize(want.find('\0'));
            Check(got == want);
            if (whole) rejoined += got + (crlf == std::string::npos ? "" : "\r\n");
            ++lines;
        }
        Check(position == static_cast<int32_t>(model.size()));
        if (whole) Check(rejoined == model);
    }

    std::string needleText = needle.substr(0, needle.find('\0'));
    for (bool cs : {true, false}) Check(text.Find(needleText.c_str(), a, cs) == ModelFind(model, needleText, a, cs));

    // Only the low byte of b is searched for; c is the start, and one at or past the end finds
    // nothing.
    uint32_t at = text.FindChar(static_cast<uint8_t>(b), c);
    size_t modelAt = c < model.size() ? model.find(static_cast<char>(b), c) : std::string::npos;
    Check(at == (modelAt == std::string::npos ? ByteString::kNotFound : static_cast<uint32_t>(modelAt)));

    const ByteString& part = text.Substring(a, b);
    // A range reaching past the end is refused, not clamped: with 5 bytes, a = 3 and b = 3 must
    // give the whole text, not the last two bytes.
    bool inRange = a <= model.size() && b <= model.size() - a;
    Check(Bytes(part) == (inRange ? model.substr(a, b) : model));

    uint32_t word = text.ReadBigEndian32(c);
    if (c <= model.size() && model.size() - c >= 4) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(model.data()) + c;
        Check(word == ((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]));
    } else {
        // Four FF bytes read as this same value, so the result alone doesn't tell a failed read
        // from a good one.
        Check(word == 0xFFFFFFFFu);
    }

    ByteString edited(text);
    edited.Erase(a, b);
    std::string erased = a <= model.size() && b <= model.size() - a ? model.substr(0, a) + model.substr(a + b) : model;
    Check(Bytes(edited) == erased);
    // c is measured against the text left after Erase. If 3 bytes remain, c = 3 appends and c = 4
    // changes nothing.
    edited.Insert(needleText.c_str(), c);
    if (c <= erased.size()) erased.insert(c, needleText);
    Check(Bytes(edited) == erased);
    return 0;
}
