#include "info/sections.h"

#include <string.h>

#include "core/byte_search.h"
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

// Every header ends in ":" CR LF, which a list line almost never holds (paths have ":\").
// The first copy of header that begins at or after from, or kNotFound.
uint32_t FindHeader(const ByteString& script, uint32_t from, const SectionHeader& header) {
    const uint8_t* bytes = script.Bytes();
    uint32_t length = script.Length();
    uint32_t nameLength = header.length - 3;
    if (from >= length || length - from < header.length) return ByteString::kNotFound;
    for (uint32_t q = from + nameLength; q + 3 <= length;) {
        const uint8_t* hit = FindBytePair(bytes + q, length - q - 1, ':', '\r');
        if (!hit) return ByteString::kNotFound;
        q = static_cast<uint32_t>(hit - bytes);
        if (q + 3 > length) return ByteString::kNotFound;
        if (bytes[q + 2] == '\n' && memcmp(bytes + q - nameLength, header.text, nameLength) == 0) return q - nameLength;
        ++q;
    }
    return ByteString::kNotFound;
}

// Where the next header cuts the script: the list before it is [start, start + count), and
// start then steps over the list and the header, as cutting them off the front would. A missing
// header gives kNotFound, and the count wraps as the format's readers have always done: the list
// takes all that remains, and the header's length less one is stepped over when that many bytes
// remain.
uint32_t CutAtHeader(const ByteString& script, uint32_t& start, const SectionHeader& header) {
    uint32_t remaining = script.Length() - start;
    uint32_t found = FindHeader(script, start, header);
    uint32_t p = found == ByteString::kNotFound ? ByteString::kNotFound : found - start;
    uint32_t count = p == ByteString::kNotFound ? remaining : p;
    uint32_t erased = p + header.length;
    if (erased <= remaining) start += erased;
    return count;
}

void CopyRange(const ByteString& script, uint32_t start, uint32_t count, ByteString& list) {
    list.Assign("");
    if (count) list.Append(reinterpret_cast<const char*>(script.Bytes() + start), count);
}

}  // namespace

// One pass over the places where a header could end: the five headers must follow one another
// in order, and none of the four list headers may stand twice before the registry's (a second
// copy would move the split; the registry tree itself is binary and may hold any bytes).
bool HasSectionLayout(const ByteString& uninstallInfo, SectionLayout& layout) {
    const uint8_t* bytes = uninstallInfo.Bytes();
    uint32_t length = uninstallInfo.Length();
    uint32_t seen[4] = {0, 0, 0, 0};
    uint32_t next = 0;  // the header looked for
    uint32_t from = 0;  // where it may begin
    for (uint32_t q = 0; q + 3 <= length; ++q) {
        const uint8_t* hit = FindBytePair(bytes + q, length - q - 1, ':', '\r');
        if (!hit) return false;
        q = static_cast<uint32_t>(hit - bytes);
        if (q + 3 > length) return false;
        if (bytes[q + 2] != '\n') continue;
        for (uint32_t i = 0; i < 5; ++i) {
            uint32_t nameLength = kHeaders[i].length - 3;
            if (q < nameLength || memcmp(bytes + q - nameLength, kHeaders[i].text, nameLength) != 0) continue;
            uint32_t begins = q - nameLength;
            if (i == next && begins >= from) {
                layout.headerAt[i] = begins;
                if (i == 4) {
                    layout.registryOffset = q + 3;
                    return true;
                }
                ++next;
                from = q + 3;
            }
            if (i < 4 && ++seen[i] > 1) return false;
        }
    }
    return false;
}

bool HasSectionLayout(const ByteString& uninstallInfo, uint32_t* registryOffset) {
    SectionLayout layout;
    if (!HasSectionLayout(uninstallInfo, layout)) return false;
    *registryOffset = layout.registryOffset;
    return true;
}

namespace {

// The lists, found first, are cut last. The longest list keeps the script's own memory (the
// tree, which stays in uninstallInfo, is copied out instead), so a large script is not copied
// into fresh memory a second time.
void CutLists(ByteString& uninstallInfo, const uint32_t* listStart, const uint32_t* listCount, uint32_t treeStart,
              ScriptSections& sections) {
    ByteString* lists[4] = {&sections.sharedList, &sections.backupList, &sections.fileList, &sections.directoryList};
    int longest = 0;
    for (int i = 1; i < 4; ++i)
        if (listCount[i] > listCount[longest]) longest = i;
    for (int i = 0; i < 4; ++i)
        if (i != longest) CopyRange(uninstallInfo, listStart[i], listCount[i], *lists[i]);

    uint32_t treeLength = uninstallInfo.Length() - treeStart;
    ByteString tree;
    CopyRange(uninstallInfo, treeStart, treeLength, tree);
    if (tree.Length() != treeLength || listCount[longest] < treeLength) {
        // Too little memory for the copy, or a tree longer than the list: cut as the others.
        CopyRange(uninstallInfo, listStart[longest], listCount[longest], *lists[longest]);
        uninstallInfo.Erase(0, treeStart);
        return;
    }
    ByteString& list = *lists[longest];
    list.Assign("");
    list.Swap(uninstallInfo);
    uint32_t end = listStart[longest] + listCount[longest];
    list.Erase(end, list.Length() - end);
    list.Erase(0, listStart[longest]);
    uninstallInfo.Swap(tree);
}

}  // namespace

void SplitSections(ByteString& uninstallInfo, ScriptSections& sections) {
    uint32_t listStart[4], listCount[4];
    uint32_t start = 0;
    CutAtHeader(uninstallInfo, start, kHeaders[0]);
    for (int i = 0; i < 4; ++i) {
        listStart[i] = start;
        listCount[i] = CutAtHeader(uninstallInfo, start, kHeaders[i + 1]);
    }
    CutLists(uninstallInfo, listStart, listCount, start, sections);
}

// On an accepted script each search of the split above finds the header that the layout check
// found: the first one where the search begins, since none of the list headers stands twice.
void SplitSections(ByteString& uninstallInfo, const SectionLayout& layout, ScriptSections& sections) {
    uint32_t listStart[4], listCount[4];
    for (int i = 0; i < 4; ++i) {
        listStart[i] = layout.headerAt[i] + kHeaders[i].length;
        listCount[i] = layout.headerAt[i + 1] - listStart[i];
    }
    CutLists(uninstallInfo, listStart, listCount, layout.registryOffset, sections);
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
