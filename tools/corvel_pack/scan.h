// scan: a manifest fragment for a staged install tree, every file and every directory (deepest
// first) under the root path that the product will have on the user's machine.
#pragma once

#include <string>
#include <vector>

// False when the tree cannot be read; error then says why. Notes name entries that are no file or
// directory and were left out.
bool ScanTree(const std::string& directory, const std::string& root, std::string& json, std::string& error,
              std::vector<std::string>& notes);
