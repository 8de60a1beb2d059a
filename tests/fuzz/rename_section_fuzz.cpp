// The wininit.ini edit over any file bytes. Input: a length byte, that many bytes of short path
// (CR, LF and NUL dropped, as a real short path has none), then the file.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "engine/rename_section.h"
#include "tests/byte_text.h"

namespace {

std::string Edit(const std::string& file, const std::string& shortPath) {
    ByteString content;
    if (!file.empty()) content.Append(file.data(), static_cast<uint32_t>(file.size()));
    AddRenameEntry(content, shortPath.c_str());
    return Bytes(content);
}

bool IsSectionLine(const std::string& line) {
    static const char kSection[] = "[RENAME]";
    if (line.size() != 8) return false;
    for (size_t i = 0; i < 8; ++i) {
        char c = line[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (c != kSection[i]) return false;
    }
    return true;
}

// The same rules over std::string: lines end at CR LF, and a line so ended stops at its first
// NUL; the last section line decides where the entry goes, an equal line anywhere after the
// first one means it is there already.
std::string Model(std::string file, const std::string& shortPath) {
    std::string entry = "NUL=" + shortPath;
    if (file.empty()) return "[Rename]\r\n" + entry;
    bool found = false, present = false;
    size_t insertAt = 0;
    for (size_t pos = 0; pos < file.size();) {
        size_t end = file.find("\r\n", pos);
        std::string line = file.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (end != std::string::npos) line = line.substr(0, line.find('\0'));
        pos = end == std::string::npos ? file.size() : end + 2;
        if (IsSectionLine(line)) found = true, insertAt = pos;
        if (found && line == entry) present = true;
    }
    if (!found) file += "\r\n[Rename]\r\n", insertAt = file.size();
    if (present) return file;
    std::string insert = entry + "\r\n";
    if (insertAt == file.size() && (file.size() < 2 || file.compare(file.size() - 2, 2, "\r\n") != 0)) insert = "\r\n" + insert;
    return file.insert(insertAt, insert);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    size_t pathLength = data[0] < size - 1 ? data[0] : size - 1;
    std::string shortPath;
    for (size_t i = 0; i < pathLength; ++i) {
        char c = static_cast<char>(data[1 + i]);
        if (c != '\r' && c != '\n' && c != '\0') shortPath += c;
    }
    std::string file(reinterpret_cast<const char*>(data) + 1 + pathLength, size - 1 - pathLength);

    std::string once = Edit(file, shortPath);
    if (once != Model(file, shortPath)) abort();
    // The old bytes all survive, in order.
    if (!file.empty()) {
        size_t j = 0;
        for (size_t i = 0; i < once.size() && j < file.size(); ++i)
            if (once[i] == file[j]) ++j;
        if (j != file.size()) abort();
    }
    if (Edit(once, shortPath) != once) abort();
    return 0;
}
