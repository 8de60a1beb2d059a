// The delete-at-restart entry of the Windows 95 family: a line "NUL=" + short path in the
// "[Rename]" section of wininit.ini, which that system's start-up carries out and then deletes.
// Platform-neutral: it works on the file's bytes; reading and writing the file is the caller's.
#pragma once

#include "core/byte_string.h"

// content: the whole previous file, or empty when there is no file or it is empty; receives
// the bytes to write back. The entry goes first into the last "[Rename]" section (a section
// line is exactly "[Rename]" ignoring case) unless the same entry, byte for byte, already stands
// after the first one; without such a section one is appended. A new file is
// "[Rename]" CR LF "NUL=" shortPath with nothing after it.
void AddRenameEntry(ByteString& content, const char* shortPath);
