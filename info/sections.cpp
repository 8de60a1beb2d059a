#include "info/sections.h"

#include <string.h>

namespace {

struct SectionHeader {
    const char* text;
    uint32_t length;
};

const SectionHeader kHeaders[] = {
    {"Shared:\r\n", 9}, {"Backups:\r\n", 10}, {"Files:\r\n", 8}, {"Directories:\r\n", 14}, {"Registry:\r\n", 11},
};

// Takes the bytes before the next header into list (when given) and steps start over them and
// the header, as cutting them off the front of the script would; the split cuts the front once,
// at the end. A missing header gives kNotFound, and the count wraps as the format's readers have
// always done: the list takes all that remains, and the header's length less one is stepped
// over when that many bytes remain.
void CutAtHeader(const ByteString& script, uint32_t& start, const SectionHeader& header, ByteString* list) {
    uint32_t remaining = script.Length() - start;
    uint32_t found = script.Find(header.text, start, true);
    uint32_t p = found == ByteString::kNotFound ? ByteString::kNotFound : found - start;
    if (list) {
        uint32_t count = p == ByteString::kNotFound ? remaining : p;
        list->Assign("");
        if (count) list->Append(reinterpret_cast<const char*>(script.Bytes() + start), count);
    }
    uint32_t erased = p + header.length;
    if (erased <= remaining) start += erased;
}

// Whether any of the four list headers stands more than once in the script before end.
bool ListHeaderRepeatsBefore(const ByteString& script, uint32_t end) {
    // Every header ends in ":" CR LF: one pass over those, looking back for the names.
    static const char kHeaderEnd[] = ":\r\n";
    uint32_t seen[4] = {0, 0, 0, 0};
    const uint8_t* bytes = script.Bytes();
    for (uint32_t q = script.Find(kHeaderEnd, 0, true); q != ByteString::kNotFound && q < end;
         q = script.Find(kHeaderEnd, q + 1, true)) {
        for (int i = 0; i < 4; ++i) {
            uint32_t nameLength = kHeaders[i].length - 3;
            if (q >= nameLength && memcmp(bytes + q - nameLength, kHeaders[i].text, nameLength) == 0 && ++seen[i] > 1)
                return true;
        }
    }
    return false;
}

}  // namespace

bool HasSectionLayout(const ByteString& uninstallInfo, uint32_t* registryOffset) {
    uint32_t from = 0;
    for (const SectionHeader& header : kHeaders) {
        uint32_t p = uninstallInfo.Find(header.text, from, true);
        if (p == ByteString::kNotFound) return false;
        from = p + header.length;
    }
    // A second copy of a list header before the registry would move the split; the registry tree
    // itself is binary and may hold any bytes.
    if (ListHeaderRepeatsBefore(uninstallInfo, from - kHeaders[4].length)) return false;
    *registryOffset = from;
    return true;
}

void SplitSections(ByteString& uninstallInfo, ScriptSections& sections) {
    uint32_t start = 0;
    CutAtHeader(uninstallInfo, start, kHeaders[0], nullptr);
    CutAtHeader(uninstallInfo, start, kHeaders[1], &sections.sharedList);
    CutAtHeader(uninstallInfo, start, kHeaders[2], &sections.backupList);
    CutAtHeader(uninstallInfo, start, kHeaders[3], &sections.fileList);
    CutAtHeader(uninstallInfo, start, kHeaders[4], &sections.directoryList);
    uninstallInfo.Erase(0, start);
}

void ParseBackupRecord(const ByteString& line, BackupRecord& record) {
    ByteString rest(line);
    ByteString fields[5];
    for (ByteString& field : fields) {
        uint32_t tab = rest.FindChar('\t', 0);
        field.Assign(rest.Substring(0, tab));
        rest.Erase(0, tab + 1);
    }
    record.backupPath.Assign(fields[0]);
    record.targetPath.Assign(fields[1]);
    record.fileVersionMS = ParseDecimal32(fields[2].CStr());
    record.fileVersionLS = ParseDecimal32(fields[3].CStr());
    record.writeTimeHigh = ParseDecimal32(fields[4].CStr());
    record.writeTimeLow = ParseDecimal32(rest.CStr());
}

uint32_t ParseDecimal32(const char* text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p == ' ' || (*p >= 0x09 && *p <= 0x0D)) ++p;
    bool negative = false;
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    uint32_t value = 0;
    while (*p >= '0' && *p <= '9') value = value * 10u + static_cast<uint32_t>(*p++ - '0');
    return negative ? 0u - value : value;
}
