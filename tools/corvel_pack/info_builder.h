// The manifest's contents handed to the installer's C interface, entry by entry, so that
// corvel-pack writes through the same writer and the same checks as any installer.
#pragma once

#include <string>

#include "tools/corvel_pack/manifest.h"
#include "tools/writer/corvel_writer.h"
#include "tools/writer/payload_writer.h"

// The writer's information for the contents, whose bytes are in codePage: the product, the
// program before the removal, then the lists, keys and values in their order. An entry that the
// writer refuses is passed over and the rest still added, so that what the writer keeps of every
// list can be read from info even then (a line holding a NUL, which the manifest refuses, is
// passed over too); the first refusal is returned, with its sentence in error, and info is then
// no information to write. info is null only when memory ran out.
corvel_result BuildWriterInfo(const ScriptContents& contents, unsigned codePage, InfoHandle& info, std::string& error);
// The same for an information that is written or nothing: *info is null on failure.
corvel_result BuildWriterInfo(const ScriptContents& contents, corvel_info** info, std::string& error,
                              unsigned codePage = 1252);
