// The manifest of a script's contents, as inspect --json prints it.
#pragma once

#include <stdint.h>

#include <string>

#include "tools/writer/payload_writer.h"

// What write turns into the same script with the same code page and layer bytes. layerBytes may
// be null.
std::string ManifestJson(const ScriptContents& contents, unsigned codePage, const uint8_t* layerBytes);
