#include "info/sections.h"

namespace {

struct SectionHeader {
    const char* text;
    uint32_t length;
};

const SectionHeader kHeaders[] = {
    {"Shared:\r\n", 9}, {"Backups:\r\n", 10}, {"Files:\r\n", 8}, {"Directories:\r\n", 14}, {"Registry:\r\n", 11},
};

// Takes the bytes before the next header into list (when given) and drops them with the header.
// A missing header gives kNotFound, and the count wraps as the format's readers have always done.
void CutAtHeader(ByteString& script, const SectionHeader& header, ByteString* list) {
    uint32_t p = script.Find(header.text, 0, true);
    if (list) list->Assign(script.Substring(0, p));
    script.Erase(0, p + header.length);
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
    uint32_t registry = from - kHeaders[4].length;
    for (int i = 0; i < 4; ++i) {
        uint32_t first = uninstallInfo.Find(kHeaders[i].text, 0, true);
        uint32_t second = uninstallInfo.Find(kHeaders[i].text, first + 1, true);
        if (second != ByteString::kNotFound && second < registry) return false;
    }
    *registryOffset = from;
    return true;
}

void SplitSections(ByteString& uninstallInfo, ScriptSections& sections) {
    CutAtHeader(uninstallInfo, kHeaders[0], nullptr);
    CutAtHeader(uninstallInfo, kHeaders[1], &sections.sharedList);
    CutAtHeader(uninstallInfo, kHeaders[2], &sections.backupList);
    CutAtHeader(uninstallInfo, kHeaders[3], &sections.fileList);
    CutAtHeader(uninstallInfo, kHeaders[4], &sections.directoryList);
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
