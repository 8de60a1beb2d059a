#include "tools/corvel_pack/stub_check.h"

#include <stdint.h>

#include "core/byte_string.h"
#include "info/payload.h"
#include "tools/writer/pe_image.h"

namespace {

uint32_t Read16(const std::string& b, size_t at) {
    // The casts stop a signed char of 0x80 or more from spreading its sign into the upper bits.
    // Nothing checks the range here: callers make sure that at + 1 lies inside b.
    return static_cast<uint8_t>(b[at]) | (uint32_t(static_cast<uint8_t>(b[at + 1])) << 8);
}
uint32_t Read32(const std::string& b, size_t at) { return Read16(b, at) | (Read16(b, at + 2) << 16); }

// True when bytes[start..] is an offset-ended payload whose two layers are intact.
bool IsPayloadAt(const std::string& bytes, size_t start) {
    // The file's last four bytes must repeat the offset where the payload starts; the size test
    // keeps that read within the payload's own part.
    if (bytes.size() < start + 4 || Read32(bytes, bytes.size() - 4) != start) return false;
    ByteString layer;
    layer.Assign("");
    size_t length = bytes.size() - 4 - start;
    if (length) layer.Append(bytes.data() + start, static_cast<uint32_t>(length));
    // The outer layer comes off first, and the second call then works on what the first left in
    // layer.
    return UnscrambleLayer(layer) && UnscrambleLayer(layer);
}

const char* MachineName(uint32_t machine) {
    switch (machine) {
    case 0x8664: return "x64";
    case 0xAA64: return "ARM64";
    case 0x01C0:
    case 0x01C4: return "ARM";
    case 0x0200: return "IA-64";
    default: return "another machine";
    }
}

}  // namespace

// The file's own reading of a stub, for the words that say what a refused file is.
void DescribeStub(const std::string& bytes, StubCheck& check) {
    check = StubCheck();
    const size_t size = bytes.size();
    if (size == 0) {
        check.problem = "is empty";
        return;
    }
    if (size < 2 || bytes[0] != 'M' || bytes[1] != 'Z') {
        size_t first = bytes.find_first_not_of(" \t\r\n");
        check.problem = first != std::string::npos && (bytes[first] == '{' || bytes[first] == '[')
                            ? "is a JSON file, not a program"
                            : "is not a Windows program (it does not begin with \"MZ\")";
        return;
    }
    if (size < 0x40) {
        check.problem = "is cut short: " + std::to_string(size) + " bytes, fewer than a program's first header";
        return;
    }
    size_t pe = Read32(bytes, 0x3C);
    if (pe > size || size - pe < 24 + 96 || bytes.compare(pe, 4, std::string("PE\0\0", 4)) != 0) {
        check.problem = "is an MS-DOS program or is cut short: it has no PE header";
        return;
    }
    uint32_t machine = Read16(bytes, pe + 4);
    uint32_t sectionCount = Read16(bytes, pe + 6);
    uint32_t optionalSize = Read16(bytes, pe + 20);
    size_t optional = pe + 24;
    uint32_t magic = Read16(bytes, optional);
    if (magic != 0x10B && magic != 0x20B) {
        check.problem = "has an unknown optional header";
        return;
    }
    // A stub is PE32 for i386 or PE32+ for x64, whose directories start 16 bytes later.
    const bool wide = magic == 0x20B;
    if (wide && machine == 0x14C) {
        check.problem = "is a 64-bit (PE32+) program for i386, which no Windows runs";
        return;
    }
    if (machine != (wide ? 0x8664u : 0x14Cu)) {
        check.problem = std::string("is a ") + (wide ? "64-bit" : "32-bit") + " program for " + MachineName(machine) +
                        (wide ? ", not for x64" : ", not for i386");
        return;
    }
    uint32_t subsystem = Read16(bytes, optional + 68);
    if (subsystem != 2) {
        check.problem = subsystem == 3 ? "is a console program; the uninstaller is a GUI one"
                                       : "is not a GUI program (subsystem " + std::to_string(subsystem) + ")";
        return;
    }
    if (Read16(bytes, pe + 22) & 0x2000) {
        check.problem = "is a DLL, not a program";
        return;
    }
    size_t sections = optional + optionalSize;
    if (sections > size || (size - sections) / 40 < sectionCount) {
        check.problem = "is cut short inside its section table";
        return;
    }
    uint64_t end = sections + 40ull * sectionCount;
    for (uint32_t i = 0; i < sectionCount; ++i) {
        size_t s = sections + 40 * i;
        uint64_t rawSize = Read32(bytes, s + 16), rawStart = Read32(bytes, s + 20);
        if (rawSize && rawStart + rawSize > end) end = rawStart + rawSize;
    }
    // The certificate table, when there is one, stands after the sections (its entry holds a
    // file offset, not an address).
    const size_t directoriesAt = wide ? 112 : 96;
    uint32_t directories = Read32(bytes, optional + directoriesAt - 4);
    if (directories > 4 && optionalSize >= directoriesAt + 8 * 5) {
        uint64_t certStart = Read32(bytes, optional + directoriesAt + 32), certSize = Read32(bytes, optional + directoriesAt + 36);
        if (certSize && certStart + certSize > end) end = certStart + certSize;
    }
    if (end > size) {
        check.problem = "is cut short: its sections end at byte " + std::to_string(end) + " but the file holds " +
                        std::to_string(size);
        return;
    }
    check.programSize = static_cast<size_t>(end);
    if (end == size) {
        check.usable = true;
        return;
    }
    if (IsPayloadAt(bytes, check.programSize)) {
        check.usable = true;
        check.hasPayload = true;
        return;
    }
    check.problem = "holds " + std::to_string(size - end) +
                    " bytes after its sections that are no payload of this uninstaller";
}

void CheckStub(const std::string& bytes, StubCheck& check) {
    corvel_pe_facts facts;
    corvel_pe_result kind =
        corvel_pe_examine(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &facts);
    StubCheck described;
    DescribeStub(bytes, described);
    check = StubCheck();
    check.isSigned = facts.is_signed != 0;
    check.is64Bit = facts.is_64bit != 0;
    if (kind != CORVEL_PE_OK) {
        check.problem = !described.problem.empty() ? described.problem : corvel_pe_result_text(kind);
        return;
    }
    check.usable = true;
    check.programSize = bytes.size();
    if (facts.payload_place != CORVEL_PE_PLACE_NONE) {
        // The writer replaces it wherever it sits: after the program, or in the certificate table.
        check.hasPayload = true;
        check.programSize = facts.payload_place == CORVEL_PE_PLACE_APPENDED ? facts.payload_offset : facts.image_end;
    }
}
