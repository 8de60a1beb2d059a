// scan: the files and directories of a manifest for a staged install tree.
#include <stdio.h>

#include <string>
#include <vector>

#include "tools/corvel_pack/command_line.h"
#include "tools/corvel_pack/commands.h"
#include "tools/corvel_pack/json_reader.h"
#include "tools/corvel_pack/scan.h"

// Prints the manifest text on standard output and everything else on standard error, so that the
// output can be redirected into a file.
int ScanCommand(int argc, char** argv) {
    std::string directory, root;
    for (int i = 0; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--help") return Help();
        if (option == "--root") {
            if (i + 1 >= argc) return Usage("--root: expected a value after it");
            // The next argument is taken whatever it looks like, so --help after --root is a root.
            // A repeated --root replaces the earlier one.
            root = argv[++i];
        } else if (directory.empty() && !IsLongOption(option)) {
            // Only the first plain argument is the directory; a second one is refused as
            // unexpected.
            directory = option;
        } else {
            return Usage("scan: unexpected " + option);
        }
    }
    if (directory.empty()) return Usage("scan: expected a directory");
    if (root.empty()) return Usage("scan: --root is missing");
    std::string json, error;
    std::vector<std::string> notes;
    if (!ScanTree(directory, root, json, error, notes)) {
        fprintf(stderr, "corvel-pack: %s\n", error.c_str());
        return kExitFile;
    }
    for (const std::string& note : notes) fprintf(stderr, "corvel-pack: warning: %s\n", note.c_str());
    JsonValue parsed;
    std::vector<JsonError> errors;
    // The text is parsed once more before it is printed: off Windows, names are copied byte for
    // byte, and one that is not UTF-8 would spoil the manifest. Nothing has reached standard
    // output by then.
    if (!ParseJson(json, parsed, errors)) {
        fprintf(stderr, "corvel-pack: error: a name under %s is not valid UTF-8\n", directory.c_str());
        return kExitUsage;
    }
    fputs(json.c_str(), stdout);
    return kExitOk;
}
