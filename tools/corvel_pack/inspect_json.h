// inspect --json: a product's uninstaller read back into the manifest that writes it.
#pragma once

#include <string>
#include <vector>

struct ManifestFromFile {
    std::string json;                 // the manifest, as far as the file could be read
    std::vector<std::string> errors;  // what the uninstaller refuses, or what no manifest expresses
};

// The manifest holds the code page, the four layer bytes and the script's contents, so that write
// from it with the same stub gives the file again, byte for byte. Names are read in codePage.
void ReadManifestFromFile(const std::string& fileBytes, unsigned codePage, ManifestFromFile& out);
