// inspect: what the uninstaller will make of a file, or with --json the manifest that writes it.
#include <stdio.h>

#include <string>

#include "tools/corvel_pack/code_page.h"
#include "tools/corvel_pack/command_line.h"
#include "tools/corvel_pack/commands.h"
#include "tools/corvel_pack/inspect_json.h"
#include "tools/corvel_pack/script_report.h"
#include "tools/corvel_pack/stub_code_page.h"
#include "tools/corvel_pack/stub_report.h"
#include "tools/corvel_pack/whole_file.h"

int InspectCommand(int argc, char** argv) {
    bool json = false;
    unsigned codePage = DefaultCodePage();
    bool codePageGiven = false;
    const char* file = nullptr;
    for (int i = 0; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--help") return Help();
        if (option == "--json") {
            json = true;
        } else if (option == "--codepage") {
            if (i + 1 >= argc || !ParseCodePage(argv[++i], codePage))
                return Usage(std::string("--codepage: expected one of ") + kSupportedCodePages);
            codePageGiven = true;
        } else if (file || IsLongOption(option)) {
            return Usage("inspect: unexpected " + option);
        } else {
            file = argv[i];
        }
    }
    if (!file) return Usage("inspect: expected one file");
    std::string bytes, error;
    if (!ReadWholeFile(file, bytes, error)) return FileError(error);
    // A 64-bit stub's payload is UTF-8.
    if (!codePageGiven && IsStub64Bit(file)) codePage = kUtf8CodePage;
    StubReport stub;
    DescribeSignature(bytes, stub);
    const char* const kBare = "the file carries no payload: it is the uninstaller as built, which reports "
                              "\"Uninstallation information corrupt. Aborting.\" when run; corvel-pack write gives it one";
    if (json) {
        if (stub.bare) {
            fprintf(stderr, "%s: error: %s\n", file, kBare);
            return kExitRefused;
        }
        ManifestFromFile manifest;
        ReadManifestFromFile(bytes, codePage, manifest);
        fputs(manifest.json.c_str(), stdout);
        for (const std::string& error : manifest.errors) fprintf(stderr, "%s: error: %s\n", file, error.c_str());
        return manifest.errors.empty() ? kExitOk : kExitRefused;
    }
    fputs(stub.text.c_str(), stdout);
    if (stub.bare) {
        printf("error: %s\n", kBare);
        return kExitRefused;
    }
    ScriptReport report;
    report.codePage = codePage;
    DescribeUninstaller(bytes, report);
    fputs(report.text.c_str(), stdout);
    for (const std::string& warning : stub.warnings) printf("warning: %s\n", warning.c_str());
    for (const std::string& warning : report.warnings) printf("warning: %s\n", warning.c_str());
    for (const std::string& error : report.errors) printf("error: %s\n", error.c_str());
    return report.errors.empty() ? kExitOk : kExitRefused;
}

