// The smallest file that corvel-pack takes for an uninstaller stub: a PE32 i386 GUI program with
// one section of the given size, its bytes 'U'. Options change one field to make the stubs it
// must refuse.
#pragma once

#include <stdint.h>

#include <string>

struct PeFixture {
    uint16_t machine = 0x14C;
    uint16_t magic = 0x10B;
    uint16_t subsystem = 2;
    uint16_t characteristics = 0x0102;  // executable, 32-bit
    uint32_t sectionBytes = 0x200;
};

inline void Put16(std::string& b, size_t at, uint32_t v) {
    b[at] = static_cast<char>(v);
    b[at + 1] = static_cast<char>(v >> 8);
}
inline void Put32(std::string& b, size_t at, uint32_t v) {
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}

inline std::string MakeProgram(const PeFixture& f = PeFixture()) {
    const size_t pe = 0x40, optional = pe + 24, sections = optional + 224, raw = 0x200;
    std::string b(raw, '\0');
    b[0] = 'M';
    b[1] = 'Z';
    Put32(b, 0x3C, pe);
    b.replace(pe, 4, std::string("PE\0\0", 4));
    Put16(b, pe + 4, f.machine);
    Put16(b, pe + 6, 1);
    Put16(b, pe + 20, 224);
    Put16(b, pe + 22, f.characteristics);
    Put16(b, optional, f.magic);
    Put16(b, optional + 68, f.subsystem);
    Put32(b, optional + 92, 16);
    b.replace(sections, 5, ".text");
    Put32(b, sections + 16, f.sectionBytes);
    Put32(b, sections + 20, raw);
    return b + std::string(f.sectionBytes, 'U');
}
