/*
 * Walks a staged directory tree and writes its files and directories as manifest text under
 * another root path. Walk goes down recursively and collects relative paths with '\' between names
 * on every system, while the paths it opens use the system's own separator and bytes. ScanTree
 * then orders the directories for removal and puts the root in front of each path. The first
 * directory that cannot be read ends the whole scan, so that a partial tree does not pass for a
 * complete one.
 */
#include "tools/corvel_pack/scan.h"

#include <string.h>

#include <algorithm>

#ifdef _WIN32
#include <windows.h>

#include "tools/corvel_pack/code_page.h"
#else
#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#endif

#include "tools/corvel_pack/json_reader.h"

namespace {

struct Tree {
    std::vector<std::string> files;                         // relative, '\' separated
    std::vector<std::pair<size_t, std::string>> directories;  // depth, relative path
};

// The names in one directory, sorted, each with whether it is a directory; false when it cannot
// be read.
bool ListDirectory(const std::string& path, std::vector<std::pair<std::string, int>>& entries, std::string& error) {
#ifdef _WIN32
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((path + "\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        error = "cannot read the directory " + path + " (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    do {
        // These two entries must be left out, or Walk would go into the same directory again and
        // up into its parent.
        if (!strcmp(data.cFileName, ".") || !strcmp(data.cFileName, "..")) continue;
        entries.emplace_back(data.cFileName, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0);
    } while (FindNextFileA(find, &data));
    FindClose(find);
#else
    DIR* dir = opendir(path.c_str());
    if (!dir) {
        error = "cannot read the directory " + path + ": " + strerror(errno);
        return false;
    }
    while (dirent* entry = readdir(dir)) {
        if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, "..")) continue;
        struct stat info;
        std::string full = path + "/" + entry->d_name;
        // lstat does not follow links, so a symbolic link counts as -1, as does an entry that
        // cannot be examined. The walk thus does not leave the tree or run in circles through a
        // link.
        int kind = lstat(full.c_str(), &info) != 0 ? -1 : S_ISDIR(info.st_mode) ? 1 : S_ISREG(info.st_mode) ? 0 : -1;
        entries.emplace_back(entry->d_name, kind);
    }
    closedir(dir);
#endif
    // Systems list names in no fixed order; sorting by bytes makes the output the same for the
    // same tree.
    std::sort(entries.begin(), entries.end());
    return true;
}

// A name as the manifest spells it: UTF-8. Windows gives names in the system's ANSI code page.
std::string ManifestName(const std::string& name) {
#ifdef _WIN32
    return CodePageToUtf8(name, DefaultCodePage());
#else
    return name;
#endif
}

bool Walk(const std::string& path, const std::string& relative, size_t depth, Tree& tree, std::string& error,
          std::vector<std::string>& notes) {
    std::vector<std::pair<std::string, int>> entries;
    if (!ListDirectory(path, entries, error)) return false;
    for (const auto& entry : entries) {
        // Only the relative path is converted to the manifest's spelling. The full path below
        // keeps the bytes that the system gave, since it is used to open the entry.
        std::string name = (relative.empty() ? "" : relative + "\\") + ManifestName(entry.first);
#ifdef _WIN32
        std::string full = path + "\\" + entry.first;
#else
        std::string full = path + "/" + entry.first;
#endif
        if (entry.second == 1) {
            // The directories directly under the scanned one have depth 1. Parents are added
            // before their children here, and the order is turned round in ScanTree.
            tree.directories.emplace_back(depth + 1, name);
            if (!Walk(full, name, depth + 1, tree, error, notes)) return false;
        } else if (entry.second == 0) {
            tree.files.push_back(name);
        } else {
            notes.push_back(full + " is neither a file nor a directory; left out");
        }
    }
    return true;
}

}  // namespace

bool ScanTree(const std::string& directory, const std::string& root, const ScanProduct& product, std::string& json,
              std::string& error, std::vector<std::string>& notes) {
    Tree tree;
    if (!Walk(directory, "", 0, tree, error, notes)) return false;
    // Deepest first, so that each directory is empty by the time its turn comes; the root last.
    std::stable_sort(tree.directories.begin(), tree.directories.end(),
                     [](const std::pair<size_t, std::string>& a, const std::pair<size_t, std::string>& b) {
                         // Only the depth is compared, and the stable sort keeps the walk's order
                         // within one depth: a, a\b, c becomes a\b, a, c.
                         return a.first > b.first;
                     });
    std::string base = root;
    while (base.size() > 3 && base.back() == '\\') base.pop_back();
    auto under = [&](const std::string& relative) {
        return base.back() == '\\' ? base + relative : base + "\\" + relative;
    };
    json = "{\n";
    if (!product.productName.empty()) json += "  \"productName\": " + JsonQuote(product.productName) + ",\n";
    json += "  \"files\": [";
    for (size_t i = 0; i < tree.files.size(); ++i) json += (i ? ",\n    " : "\n    ") + JsonQuote(under(tree.files[i]));
    json += tree.files.empty() ? "],\n" : "\n  ],\n";
    json += "  \"directories\": [";
    // Each line may end in a comma because the root always follows as the last item. The list is
    // therefore never empty, even for a tree without directories.
    for (size_t i = 0; i < tree.directories.size(); ++i) json += "\n    " + JsonQuote(under(tree.directories[i].second)) + ",";
    json += "\n    " + JsonQuote(base) + "\n  ]";
    if (!product.keys.empty()) {
        json += ",\n  \"registry\": [";
        for (size_t i = 0; i < product.keys.size(); ++i)
            json += std::string(i ? "," : "") + "\n    {\"key\": " + JsonQuote(product.keys[i]) + "}";
        json += "\n  ]";
    }
    json += "\n}\n";
    return true;
}
