// The script's sections and the backup record.
//
//   header line CR LF ... "Shared:" CR LF  shared-file paths, CR LF lines
//                         "Backups:" CR LF backup records (six TAB-separated fields)
//                         "Files:" CR LF   file paths
//                         "Directories:" CR LF directory paths
//                         "Registry:" CR LF the binary registry tree, to the end of the script
#pragma once

#include <stdint.h>

#include "core/byte_string.h"

struct ScriptSections {
    ByteString sharedList;
    ByteString backupList;
    ByteString fileList;
    ByteString directoryList;
};

// Where the five section headers of an accepted script begin, and where the registry tree does.
struct SectionLayout {
    uint32_t headerAt[5];
    uint32_t registryOffset;
};

// True when the five section headers stand once each, in their order; *registryOffset (or the
// layout) then tells where they are. Start-up treats any other script as corrupt, so the split
// below never acts on misplaced bytes.
bool HasSectionLayout(const ByteString& uninstallInfo, SectionLayout& layout);
bool HasSectionLayout(const ByteString& uninstallInfo, uint32_t* registryOffset);

// Cuts the four lists out of uninstallInfo; what remains in it is the registry tree.
void SplitSections(ByteString& uninstallInfo, ScriptSections& sections);
// The same cut of a script that HasSectionLayout accepted, unchanged since, at the headers it
// found: nothing is searched a second time.
void SplitSections(ByteString& uninstallInfo, const SectionLayout& layout, ScriptSections& sections);

struct BackupRecord {
    ByteString backupPath;
    ByteString targetPath;
    uint32_t fileVersionMS = 0;
    uint32_t fileVersionLS = 0;
    uint32_t writeTimeHigh = 0;
    uint32_t writeTimeLow = 0;
};

void ParseBackupRecord(const ByteString& line, BackupRecord& record);

// Optional blanks, an optional sign, decimal digits; modulo 2^32, no overflow test.
uint32_t ParseDecimal32(const char* text);
