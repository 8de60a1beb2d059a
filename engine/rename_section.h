// The delete-at-restart entry of the Windows 95 family: a line "NUL=" + short path in the
// "[Rename]" section of wininit.ini, which that system's start-up carries out and then deletes.
// Platform-neutral: it works on the file's name and bytes; reading and writing the file is the
// caller's.
#pragma once

#include <stdint.h>

#include "core/byte_string.h"

// The size of every path buffer of the step, terminating NUL included.
const uint32_t kWininitPathSize = 260;

// windowsDirectory + "\" (unless it already ends in one) + "wininit.ini" into path. False, with
// path untouched, when length is 0 (the directory could not be had), length does not fit the
// buffer (the directory is longer than the buffer it was asked into) or the whole name would
// not fit with its NUL.
bool ComposeWininitPath(const char* windowsDirectory, uint32_t length, char (&path)[kWininitPathSize]);

enum class WininitDecision { kWriteBack, kLeaveAlone };

// content: what LoadFile gave as loadResult; fileExists: whether a file of that name is there,
// which tells a refused open from a missing file. Receives the bytes to write back. A file that
// exists but could not be read whole is left alone: writing back part of it, or only our entry,
// would drop other programs' lines. A missing or empty file gets the new-file content.
WininitDecision PrepareWininitContent(FileLoadResult loadResult, bool fileExists, ByteString& content,
                                      const char* shortPath);

// content: the whole previous file, or empty when there is no file or it is empty; receives
// the bytes to write back. The entry goes first into the last "[Rename]" section (a section
// line is exactly "[Rename]" ignoring case) unless the same entry, byte for byte, already stands
// after the first one; without such a section one is appended. A new file is
// "[Rename]" CR LF "NUL=" shortPath with nothing after it.
void AddRenameEntry(ByteString& content, const char* shortPath);
