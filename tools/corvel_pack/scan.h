// scan: a manifest for a staged install tree, every file and every directory (deepest first)
// under the root path that the product will have on the user's machine. Given the product's name
// (and the registry keys its installer makes), a whole manifest that write takes as it is;
// without it the "files" and "directories" to paste into one.
#pragma once

#include <string>
#include <vector>

// False when the tree cannot be read; error then says why. Notes name entries that are no file or
// directory and were left out.
// The text is UTF-8; an empty productName leaves the field out, and no keys the registry.
struct ScanProduct {
    std::string productName;
    std::vector<std::string> keys;  // deleted with their values and subkeys
};

bool ScanTree(const std::string& directory, const std::string& root, const ScanProduct& product, std::string& json,
              std::string& error, std::vector<std::string>& notes);
