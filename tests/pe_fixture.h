// Small PE files and signatures made byte by byte, so that each test shows the one field that
// matters to it.
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>

namespace pe_fixture {

inline void Put16(std::string& s, size_t at, uint32_t v) {
    s[at] = static_cast<char>(v);
    s[at + 1] = static_cast<char>(v >> 8);
}
inline void Put32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}
inline uint32_t Get32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
    return v;
}

// Where the fields are in the files that Image() makes.
constexpr size_t kPeHeader = 0x80;
constexpr size_t kCoff = kPeHeader + 4;
constexpr size_t kOptional = kCoff + 20;
constexpr size_t kChecksum = kOptional + 64;
constexpr size_t kSecurityDirectory = kOptional + 96 + 4 * 8;
constexpr size_t kSectionTable = kOptional + 224;
constexpr uint32_t kHeaderBytes = 0x200;

struct ImageShape {
    uint16_t machine = 0x014C;
    uint16_t magic = 0x010B;
    uint16_t subsystem = 2;
    uint16_t characteristics = 0x0102;  // executable, 32-bit
    uint32_t sectionBytes = 0x200;      // one section of code, after the headers
    uint32_t checksum = 0;
};

// The security directory's entry: 16 bytes later in a PE32+ file.
inline size_t SecurityDirectoryOf(const std::string& file) {
    return kSecurityDirectory + (Get32(file, kOptional) % 0x10000 == 0x020B ? 16 : 0);
}

// The shape of a 64-bit stub: PE32+ for x64.
inline ImageShape Shape64() {
    ImageShape shape;
    shape.machine = 0x8664;
    shape.magic = 0x020B;
    shape.characteristics = 0x0022;  // executable, large addresses
    return shape;
}

// A PE32 GUI program of one section that the loader would take, filled with a pattern; with
// magic 0x20B a PE32+ one, whose 64-bit image base and sizes move the directories 16 bytes on.
inline std::string Image(const ImageShape& shape = ImageShape()) {
    const bool wide = shape.magic == 0x020B;
    const size_t widening = wide ? 16 : 0;
    const size_t sectionTable = kSectionTable + widening;
    std::string s(kHeaderBytes + shape.sectionBytes, '\0');
    s[0] = 'M';
    s[1] = 'Z';
    Put32(s, 0x3C, kPeHeader);
    memcpy(&s[kPeHeader], "PE\0\0", 4);
    Put16(s, kCoff, shape.machine);
    Put16(s, kCoff + 2, 1);      // sections
    Put16(s, kCoff + 16, static_cast<uint16_t>(224 + widening));  // optional header with 16 directories
    Put16(s, kCoff + 18, shape.characteristics);
    Put16(s, kOptional, shape.magic);
    Put32(s, kOptional + 16, 0x1000);       // entry point
    if (wide)
        Put32(s, kOptional + 28, 0x40);     // image base 0x140000000, its high half
    else
        Put32(s, kOptional + 28, 0x400000); // image base
    Put32(s, kOptional + 32, 0x1000);       // section alignment
    Put32(s, kOptional + 36, 0x200);        // file alignment
    Put16(s, kOptional + 40, 4);            // operating system 4.0
    Put16(s, kOptional + 48, 4);            // subsystem 4.0
    Put32(s, kOptional + 56, 0x2000);       // image size
    Put32(s, kOptional + 60, kHeaderBytes);
    Put32(s, kChecksum, shape.checksum);
    Put16(s, kOptional + 68, shape.subsystem);
    // The stack and heap sizes, 8 bytes each in PE32+.
    const size_t sizeField = wide ? 8 : 4;
    Put32(s, kOptional + 72, 0x100000);
    Put32(s, kOptional + 72 + sizeField, 0x1000);
    Put32(s, kOptional + 72 + 2 * sizeField, 0x100000);
    Put32(s, kOptional + 72 + 3 * sizeField, 0x1000);
    Put32(s, kOptional + 92 + widening, 16);
    memcpy(&s[sectionTable], ".text", 5);
    Put32(s, sectionTable + 8, shape.sectionBytes);
    Put32(s, sectionTable + 12, 0x1000);
    Put32(s, sectionTable + 16, shape.sectionBytes);
    Put32(s, sectionTable + 20, kHeaderBytes);
    Put32(s, sectionTable + 36, 0x60000020);  // code, execute, read
    for (uint32_t i = 0; i < shape.sectionBytes; ++i) s[kHeaderBytes + i] = static_cast<char>(0xC3 ^ i);
    return s;
}

// One DER value: tag, definite length, content.
inline std::string Der(uint8_t tag, const std::string& content) {
    std::string out(1, static_cast<char>(tag));
    size_t n = content.size();
    if (n < 0x80) {
        out += static_cast<char>(n);
    } else {
        std::string length;
        for (; n; n >>= 8) length.insert(length.begin(), static_cast<char>(n & 0xFF));
        out += static_cast<char>(0x80 | length.size());
        out += length;
    }
    return out + content;
}

// The whole length of the DER value at `at`: header and content.
inline size_t DerSize(const std::string& s, size_t at) {
    size_t first = static_cast<uint8_t>(s[at + 1]);
    if (first < 0x80) return 2 + first;
    size_t n = 0, count = first & 0x7F;
    for (size_t i = 0; i < count; ++i) n = n << 8 | static_cast<uint8_t>(s[at + 2 + i]);
    return 2 + count + n;
}

inline const std::string kSignedDataOid = Der(0x06, std::string("\x2A\x86\x48\x86\xF7\x0D\x01\x07\x02", 9));

// The shape of an Authenticode signature, down to its signer's unauthenticated attributes
// (none when `unsignedAttributes` is empty); `afterSigners` stands after the signers when given.
// Nothing in it is checked by a hash here.
inline std::string Signature(const std::string& unsignedAttributes = std::string(),
                             const std::string& afterSigners = std::string()) {
    std::string signer = Der(0x02, "\x01") + Der(0x30, Der(0x06, "\x55\x04\x03")) + Der(0x04, std::string(32, 'S'));
    if (!unsignedAttributes.empty()) signer += Der(0xA1, unsignedAttributes);
    std::string signedData = Der(0x02, "\x01") + Der(0x31, "") + Der(0x30, Der(0x06, "\x2B\x06\x01\x04\x01")) +
                             Der(0xA0, std::string(40, 'C')) + Der(0x31, Der(0x30, signer)) + afterSigners;
    return Der(0x30, kSignedDataOid + Der(0xA0, Der(0x30, signedData)));
}

// An attribute as signers add them later, a time stamp for instance.
inline std::string OtherAttribute() {
    return Der(0x30, Der(0x06, "\x2A\x86\x48\x86\xF7\x0D\x01\x09\x06") + Der(0x31, Der(0x04, "stamp")));
}

// The image padded to 8 bytes and a certificate table of one PKCS#7 entry holding `signature`,
// itself padded to 8 bytes, as signers write it.
inline std::string Signed(std::string image, const std::string& signature) {
    image.resize((image.size() + 7) & ~size_t{7}, '\0');
    uint32_t table = static_cast<uint32_t>(image.size());
    std::string entry(8, '\0');
    uint32_t length = static_cast<uint32_t>((8 + signature.size() + 7) & ~size_t{7});
    Put32(entry, 0, length);
    Put16(entry, 4, 0x0200);
    Put16(entry, 6, 2);
    entry += signature;
    entry.resize(length, '\0');
    Put32(image, SecurityDirectoryOf(image), table);
    Put32(image, SecurityDirectoryOf(image) + 4, length);
    return image + entry;
}

}  // namespace pe_fixture
