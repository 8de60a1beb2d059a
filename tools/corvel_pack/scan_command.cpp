// scan: the files and directories of a manifest for a staged install tree, or with the product's
// name a whole manifest.
#include <stdio.h>

#include <string>
#include <vector>

#include "tools/corvel_pack/argument_text.h"
#include "tools/corvel_pack/command_line.h"
#include "tools/corvel_pack/commands.h"
#include "tools/corvel_pack/json_reader.h"
#include "tools/corvel_pack/scan.h"

int ScanCommand(int argc, char** argv) {
    std::string directory, root;
    ScanProduct product;
    for (int i = 0; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--help") return Help();
        if (option == "--root" || option == "--product" || option == "--key") {
            if (i + 1 >= argc) return Usage(option + ": expected a value after it");
            // argv starts after the program and the command.
            std::string text = ArgumentText(i + 3, argv[i + 1]);
            ++i;
            if (option == "--root") root = text;
            else if (option == "--product") product.productName = text;
            else product.keys.push_back(text);
        } else if (directory.empty() && !IsLongOption(option)) {
            directory = option;
        } else {
            return Usage("scan: unexpected " + option);
        }
    }
    if (directory.empty()) return Usage("scan: expected a directory");
    if (root.empty()) return Usage("scan: --root is missing");
    std::string json, error;
    std::vector<std::string> notes;
    if (!ScanTree(directory, root, product, json, error, notes)) {
        fprintf(stderr, "corvel-pack: %s\n", error.c_str());
        return kExitFile;
    }
    for (const std::string& note : notes) fprintf(stderr, "corvel-pack: warning: %s\n", note.c_str());
    JsonValue parsed;
    std::vector<JsonError> errors;
    if (!ParseJson(json, parsed, errors)) {
        fprintf(stderr, "corvel-pack: error: a name under %s is not valid UTF-8\n", directory.c_str());
        return kExitUsage;
    }
    fputs(json.c_str(), stdout);
    return kExitOk;
}
