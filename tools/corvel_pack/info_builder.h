// The manifest's contents handed to the installer's C interface, entry by entry, so that
// corvel-pack writes through the same writer and the same checks as any installer.
#pragma once

#include <string>

#include "tools/corvel_pack/manifest.h"
#include "tools/writer/corvel_writer.h"
#include "tools/writer/payload_writer.h"

// *info is null on failure; error then holds the writer's sentence. codePage is the one the
// contents' bytes are in. With borrowLines, *info keeps the contents' own shared files, files
// and directories instead of copies, so that the contents must stay unchanged until it is freed.
corvel_result BuildWriterInfo(const ScriptContents& contents, corvel_info** info, std::string& error,
                              unsigned codePage = 1252, bool borrowLines = false);
// The same from lists: an information for the contents' product and code page that holds their
// shared files, files and directories already (Manifest::lists); it becomes *info, or is freed.
corvel_result BuildWriterInfo(const ScriptContents& contents, InfoHandle lists, corvel_info** info, std::string& error);
