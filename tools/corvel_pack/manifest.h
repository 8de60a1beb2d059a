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
    // The writer's information for the product with its shared files, files and directories,
    // as the checks made it to learn which lines the writer takes for the same: the write goes
    // on from it (BuildWriterInfo). It keeps the lines of contents where they stand. Null when
    // the manifest has an error (the writer refuses a line only where it has one).
    InfoHandle lists;
    // The names given by --define that no placeholder of the manifest takes.
    std::vector<std::string> unusedDefines;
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

// The manifest of a script, as inspect --json prints it: what write turns into the same script
// with the same code page and layer bytes. layerBytes may be null.
std::string ManifestJson(const ScriptContents& contents, unsigned codePage, const uint8_t* layerBytes);
