// The product manifest: a JSON object that describes one product's uninstallation information.
// The field names and the rules are in the corvel-pack section of README.md.
#pragma once

#include <string>

#include "info/payload_writer.h"
#include "tools/corvel_pack/placeholders.h"

// Fills contents from the manifest's text. False on the first problem; error then reads
// "manifest: <field>: <what is wrong>", e.g. "manifest: files[3]: expected a string".
bool ReadManifest(const std::string& jsonText, ScriptContents& contents, std::string& error);
// The same with placeholders: ${NAME} in paths, the program and key paths takes its value from
// placeholders (see placeholders.h); the overload above knows no names at all.
bool ReadManifest(const std::string& jsonText, const PlaceholderValues& placeholders, ScriptContents& contents,
                  std::string& error);
