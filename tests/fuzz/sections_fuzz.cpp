// The section split, the layout check and the backup record reader over any script bytes,
// against a std::string model of the same rules.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "info/sections.h"
#include "tests/byte_text.h"

namespace {

const char* const kHeaders[] = {"Shared:\r\n", "Backups:\r\n", "Files:\r\n", "Directories:\r\n", "Registry:\r\n"};

// Erase count = position + header length in 32-bit arithmetic: a missing header erases
// length - 1 bytes, or none when fewer remain.
std::string ModelCut(std::string& script, const std::string& header) {
    size_t p = script.find(header);
    std::string list = p == std::string::npos ? script : script.substr(0, p);
    uint32_t count = (p == std::string::npos ? 0xFFFFFFFFu : static_cast<uint32_t>(p)) + static_cast<uint32_t>(header.size());
    if (count <= script.size()) script.erase(0, count);
    return list;
}

uint32_t ModelDecimal(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= 9 && text[i] <= 13))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    uint64_t value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') value = (value * 10 + (text[i++] - '0')) & 0xFFFFFFFFu;
    return negative ? static_cast<uint32_t>(0u - value) : static_cast<uint32_t>(value);
}

// Accepted: the five headers follow one another, each found from the end of the one before, and
// none of the four list headers stands twice before the registry's.
bool ModelLayout(const std::string& script, uint32_t* registryOffset) {
    size_t from = 0, registry = 0;
    for (int i = 0; i < 5; ++i) {
        size_t p = script.find(kHeaders[i], from);
        if (p == std::string::npos) return false;
        from = p + strlen(kHeaders[i]);
        registry = p;
    }
    for (int i = 0; i < 4; ++i) {
        size_t first = script.find(kHeaders[i]);
        size_t second = script.find(kHeaders[i], first + 1);
        if (second != std::string::npos && second + strlen(kHeaders[i]) - 3 < registry) return false;
    }
    *registryOffset = static_cast<uint32_t>(from);
    return true;
}

std::string UpToNul(const std::string& s) { return s.substr(0, s.find('\0')); }

void Check(bool ok) {
    if (!ok) abort();
}

void CheckBackupLines(const ByteString& list) {
    int32_t cursor = 0;
    ByteString line;
    while (list.IsValidIndex(cursor)) {
        list.ReadLine(&cursor, line, false);
        BackupRecord record;
        ParseBackupRecord(line, record);
        std::string rest = Bytes(line);
        std::string fields[5];
        for (std::string& field : fields) {
            size_t tab = rest.find('\t');
            field = tab == std::string::npos ? rest : rest.substr(0, tab);
            if (tab != std::string::npos) rest.erase(0, tab + 1);
        }
        Check(Bytes(record.backupPath) == fields[0]);
        Check(Bytes(record.targetPath) == fields[1]);
        Check(record.fileVersionMS == ModelDecimal(UpToNul(fields[2])));
        Check(record.fileVersionLS == ModelDecimal(UpToNul(fields[3])));
        Check(record.writeTimeHigh == ModelDecimal(UpToNul(fields[4])));
        Check(record.writeTimeLow == ModelDecimal(UpToNul(rest)));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string script(reinterpret_cast<const char*>(data), size);
    ByteString info;
    if (size) info.Append(script.data(), static_cast<uint32_t>(size));

    uint32_t registryOffset = 0;
    bool accepted = HasSectionLayout(info, &registryOffset);
    uint32_t modelOffset = 0;
    Check(accepted == ModelLayout(script, &modelOffset));
    Check(!accepted || registryOffset == modelOffset);

    std::string model = script;
    ModelCut(model, kHeaders[0]);
    std::string lists[4];
    for (int i = 0; i < 4; ++i) lists[i] = ModelCut(model, kHeaders[i + 1]);

    ScriptSections sections;
    SplitSections(info, sections);
    Check(Bytes(sections.sharedList) == lists[0]);
    Check(Bytes(sections.backupList) == lists[1]);
    Check(Bytes(sections.fileList) == lists[2]);
    Check(Bytes(sections.directoryList) == lists[3]);
    Check(Bytes(info) == model);

    if (accepted) {
        // The split at the headers that the check found cuts the same pieces.
        ByteString again;
        again.Append(script.data(), static_cast<uint32_t>(size));
        SectionLayout layout;
        Check(HasSectionLayout(again, layout) && layout.registryOffset == registryOffset);
        ScriptSections atLayout;
        SplitSections(again, layout, atLayout);
        Check(Bytes(atLayout.sharedList) == lists[0] && Bytes(atLayout.backupList) == lists[1]);
        Check(Bytes(atLayout.fileList) == lists[2] && Bytes(atLayout.directoryList) == lists[3]);
        Check(Bytes(again) == model);
        // An accepted script is exactly its pieces under their headers, and the tree begins at the
        // offset that the check gave.
        Check(registryOffset <= size && script.substr(registryOffset) == model);
        std::string rebuilt = kHeaders[0];
        for (int i = 0; i < 4; ++i) rebuilt += lists[i] + kHeaders[i + 1];
        rebuilt += model;
        Check(script.size() >= rebuilt.size() && script.compare(script.size() - rebuilt.size(), rebuilt.size(), rebuilt) == 0);
    }

    CheckBackupLines(sections.backupList);
    return 0;
}
