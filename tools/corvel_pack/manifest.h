// The product manifest: a JSON object that describes one product's uninstallation information.
// The fields and the rules are in docs/authoring.md; docs/manifest.schema.json is its schema.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "tools/writer/corvel_writer.h"
#include "tools/writer/payload_writer.h"
#include "tools/corvel_pack/json_reader.h"
#include "tools/corvel_pack/placeholders.h"

// The names of "scramble"'s four layer bytes: inner step, inner base, outer step, outer base.
extern const char* const kLayerByteNames[4];

// One mistake or doubt, at the place of the value it is about.
struct Diagnostic {
    JsonPlace place;
    bool error;
    std::string field;    // the field path, such as backups[0].writeTime[1]; empty for the text itself
    std::string message;  // what is wrong, without the field
};

struct InfoRelease {
    void operator()(corvel_info* info) const { corvel_info_free(info); }
};
using InfoHandle = std::unique_ptr<corvel_info, InfoRelease>;

// What a manifest gives besides the script's contents.
struct Manifest {
    ScriptContents contents;
    unsigned codePage = 0;         // the code page its bytes are for; 0 when it names none
    bool hasLayerBytes = false;    // the four step and base bytes, when it gives them
    uint8_t layerBytes[4] = {};    // inner step, inner base, outer step, outer base
    // The writer's information made of contents (info_builder.h), which the checks read to learn
    // which lines the writer takes for the same: the write goes on from it. Null when the
    // manifest has an error, or when the writer refused an entry: refusal then holds its sentence.
    InfoHandle info;
    std::string refusal;
};

// Reads the manifest's text; its strings become bytes in codePage (0: the manifest's own
// "codePage", else DefaultCodePage()), then ${NAME} in paths, the program and key paths takes
// its value from placeholders (see placeholders.h). Every error and warning goes to diagnostics,
// in the order of the text; false when there is an error.
bool ReadManifest(const std::string& text, unsigned codePage, const PlaceholderValues& placeholders, Manifest& manifest,
                  std::vector<Diagnostic>& diagnostics);
// The same without placeholders: no name has a value.
bool ReadManifest(const std::string& text, unsigned codePage, Manifest& manifest, std::vector<Diagnostic>& diagnostics);

// "FILE:LINE:COLUMN: error: FIELD: message", as compilers write it.
std::string FormatDiagnostic(const std::string& file, const Diagnostic& diagnostic);
