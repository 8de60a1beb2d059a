#include "info/sections.h"

#include <string.h>

#include "info/format.h"

namespace {

struct SectionHeader {
    const char* text;
    uint32_t length;
};

constexpr uint32_t TextLength(const char* text) {
    uint32_t n = 0;
    while (text[n]) ++n;
    return n;
}

using corvel_format::kSectionHeaders;
constexpr SectionHeader kHeaders[CORVEL_SECTION_COUNT] = {
    {kSectionHeaders[0], TextLength(kSectionHeaders[0])}, {kSectionHeaders[1], TextLength(kSectionHeaders[1])},
    {kSectionHeaders[2], TextLength(kSectionHeaders[2])}, {kSectionHeaders[3], TextLength(kSectionHeaders[3])},
    {kSectionHeaders[4], TextLength(kSectionHeaders[4])},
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
    static const char kHeaderEnd[] = ":" CORVEL_LINE_END;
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

namespace {

// The number at the front of [p, end), read as ParseDecimal32 reads text (a NUL ends it too).
uint32_t ParseDecimalRange(const uint8_t* p, const uint8_t* end) {
    while (p < end && (*p == ' ' || (*p >= 0x09 && *p <= 0x0D))) ++p;
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
    uint32_t value = 0;
    while (p < end && *p >= '0' && *p <= '9') value = value * 10u + static_cast<uint32_t>(*p++ - '0');
    return negative ? 0u - value : value;
}

}  // namespace

// The fields are found by position: each of the first five runs to the next TAB, which is then
// stepped over; with no TAB left a field is all that remains, and so is every later one.
void ParseBackupRecord(const ByteString& line, BackupRecord& record) {
    const uint8_t* bytes = line.Bytes();
    uint32_t fieldStart[6], fieldEnd[6];
    uint32_t rest = 0;
    for (int i = 0; i < 5; ++i) {
        uint32_t tab = line.FindChar('\t', rest);
        fieldStart[i] = rest;
        fieldEnd[i] = tab == ByteString::kNotFound ? line.Length() : tab;
        if (tab != ByteString::kNotFound) rest = tab + 1;
    }
    fieldStart[5] = rest;
    fieldEnd[5] = line.Length();

    record.backupPath.Assign("");
    if (fieldEnd[0] > fieldStart[0])
        record.backupPath.Append(reinterpret_cast<const char*>(bytes + fieldStart[0]), fieldEnd[0] - fieldStart[0]);
    record.targetPath.Assign("");
    if (fieldEnd[1] > fieldStart[1])
        record.targetPath.Append(reinterpret_cast<const char*>(bytes + fieldStart[1]), fieldEnd[1] - fieldStart[1]);
    uint32_t* numbers[4] = {&record.fileVersionMS, &record.fileVersionLS, &record.writeTimeHigh, &record.writeTimeLow};
    for (int i = 0; i < 4; ++i) *numbers[i] = ParseDecimalRange(bytes + fieldStart[i + 2], bytes + fieldEnd[i + 2]);
}

uint32_t ParseDecimal32(const char* text) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
    return ParseDecimalRange(p, p + strlen(text));
}
