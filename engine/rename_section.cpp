/*
 * Builds the path of wininit.ini and edits the file's bytes in memory, without touching the disk.
 * PrepareWininitContent turns the result of the load into either a refusal or content fit for
 * editing, which it hands to AddRenameEntry. Existing content is scanned once for the section and
 * the entry, and is changed only after that scan, so the offset found stays valid.
 */
#include "engine/rename_section.h"

#include <string.h>

namespace {

const char kWininitName[] = "wininit.ini";
const char kSectionLine[] = "[Rename]";
const char kEntryPrefix[] = "NUL=";

bool EndsWithLineBreak(const ByteString& content) {
    uint32_t n = content.Length();
    return n >= 2 && content.CharAt(n - 2) == '\r' && content.CharAt(n - 1) == '\n';
}

}  // namespace

bool ComposeWininitPath(const char* windowsDirectory, uint32_t length, char (&path)[kWininitPathSize]) {
    if (length == 0 || length >= kWininitPathSize) return false;
    bool needsBackslash = windowsDirectory[length - 1] != '\\';
    // The sizeof counts the terminating NUL, so this is the full space needed: a directory of 10
    // characters without a final backslash takes 10 + 1 + 12 = 23 bytes.
    if (length + (needsBackslash ? 1 : 0) + sizeof kWininitName > kWininitPathSize) return false;
    memcpy(path, windowsDirectory, length);
    if (needsBackslash) path[length++] = '\\';
    memcpy(path + length, kWininitName, sizeof kWininitName);
    return true;
}

WininitDecision PrepareWininitContent(FileLoadResult loadResult, bool fileExists, ByteString& content,
                                      const char* shortPath) {
    switch (loadResult) {
    case kFileLoaded:
        break;
    case kFileNothingToRead:
        content.Assign("");
        break;
    case kFileCannotOpen:
        if (fileExists) return WininitDecision::kLeaveAlone;
        content.Assign("");
        break;
    case kFileShortRead:
        return WininitDecision::kLeaveAlone;
    }
    AddRenameEntry(content, shortPath);
    return WininitDecision::kWriteBack;
}

void AddRenameEntry(ByteString& content, const char* shortPath) {
    ByteString entry(kEntryPrefix);
    entry.Append(shortPath);
    if (content.Length() == 0) {
        content.Assign("[Rename]\r\n");
        content.Append(entry);
        return;
    }

    bool sectionFound = false;
    bool entryPresent = false;
    uint32_t insertAt = 0;
    ByteString line;
    int32_t cursor = 0;
    while (content.IsValidIndex(cursor)) {
        content.ReadLine(&cursor, line, false);
        if (line.Equals(kSectionLine, false)) {
            sectionFound = true;
            // The cursor already stands past the section line, so the entry lands directly below
            // it; a later section line overwrites the offset.
            insertAt = static_cast<uint32_t>(cursor);
        }
        if (sectionFound && line.Equals(entry, true)) entryPresent = true;
    }
    if (!sectionFound) {
        // The leading CR LF ends a last line that has none, so the section name starts a line of
        // its own.
        content.Append("\r\n[Rename]\r\n");
        insertAt = content.Length();
    }
    if (entryPresent) return;

    entry.Append("\r\n");
    // A section line that ends the file without CR LF: the entry needs a line of its own.
    if (insertAt == content.Length() && !EndsWithLineBreak(content)) entry.Insert("\r\n", 0);
    content.Insert(reinterpret_cast<const char*>(entry.Bytes()), insertAt, entry.Length());
}
