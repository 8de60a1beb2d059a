// corvel-pack: writes a product's uninstallation information onto a copy of the uninstaller, and
// shows what the uninstaller will make of such a file.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "tools/corvel_pack/info_builder.h"
#include "tools/corvel_pack/manifest.h"
#include "tools/corvel_pack/placeholders.h"
#include "tools/corvel_pack/script_report.h"
#include "tools/writer/corvel_writer.h"

namespace {

// Exit codes.
const int kExitOk = 0;
const int kExitRefused = 1;  // inspect: the uninstaller would refuse the information
const int kExitUsage = 2;    // bad command line or manifest
const int kExitFile = 3;     // a file cannot be read or written

const char kHelp[] =
    "usage: corvel-pack write --uninstaller EXE (--manifest JSON | --script FILE) --output FILE\n"
    "                         [--define NAME=VALUE]... [--merge EXISTING]\n"
    "                         [--inner-step N] [--inner-base N] [--outer-step N] [--outer-base N]\n"
    "       corvel-pack inspect FILE\n"
    "       corvel-pack --help\n"
    "\n"
    "write    Composes the uninstallation information from the manifest (or takes an already\n"
    "         composed script as it stands), wraps it in the two scramble layers and writes\n"
    "         EXE, the payload and the payload's offset to FILE. FILE is written whole or not at\n"
    "         all. Each step and base byte (0-255, decimal or 0x hex) that is not given is drawn\n"
    "         from the system's random source. Warnings about the information go to stderr.\n"
    "         ${NAME} in the manifest's paths, program and key paths takes the value of\n"
    "         --define NAME=VALUE (on Windows also WINDIR, SYSDIR, PROGRAMFILES, COMMONFILES,\n"
    "         STARTMENU, PROGRAMS, DESKTOP, APPDATA and their COMMON_ forms); $$ is one $.\n"
    "         --merge EXISTING: the information also covers what the product uninstaller\n"
    "         EXISTING lists (its entries first; each list's union, ignoring letter case).\n"
    "inspect  Prints the payload offset, both layers, the header line, every list line by line,\n"
    "         the registry tree with its flags, and warnings about what will not work as\n"
    "         intended.\n"
    "\n"
    "Exit codes: 0 done; 1 inspect: the uninstaller would refuse the information; 2 bad command\n"
    "line or manifest; 3 a file cannot be read or written.\n";

bool ReadWholeFile(const std::string& path, std::string& bytes) {
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) return false;
    bytes.clear();
    static char buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
    bool ok = !ferror(file);
    fclose(file);
    return ok;
}

bool ParseByte(const char* text, uint8_t& value) {
    char* end = nullptr;
    errno = 0;
    unsigned long number = strtoul(text, &end, 0);
    if (errno || end == text || *end || number > 255 || text[0] == '-') return false;
    value = static_cast<uint8_t>(number);
    return true;
}

int Usage(const std::string& message) {
    fprintf(stderr, "corvel-pack: %s\n(corvel-pack --help shows the usage)\n", message.c_str());
    return kExitUsage;
}

int FileError(const std::string& message) {
    fprintf(stderr, "corvel-pack: %s\n", message.c_str());
    return kExitFile;
}

// The manifest's information, merged with an existing uninstaller's when asked, as a script.
int ComposeFromManifest(const std::string& manifestPath, const PlaceholderValues& placeholders,
                        const std::string& mergePath, std::string& script) {
    std::string text, error;
    if (!ReadWholeFile(manifestPath, text)) return FileError("cannot read " + manifestPath + ": " + strerror(errno));
    ScriptContents contents;
    if (!ReadManifest(text, placeholders, contents, error)) {
        fprintf(stderr, "corvel-pack: %s: %s\n", manifestPath.c_str(), error.c_str());
        return kExitUsage;
    }
    corvel_info* info = nullptr;
    if (BuildWriterInfo(contents, &info, error) != CORVEL_OK) {
        fprintf(stderr, "corvel-pack: %s: manifest: %s\n", manifestPath.c_str(), error.c_str());
        return kExitUsage;
    }
    int status = kExitOk;
    if (!mergePath.empty()) {
        char readError[1024];
        corvel_info* existing = nullptr;
        corvel_result result = corvel_info_read_uninstaller(&existing, mergePath.c_str(), readError, sizeof readError);
        if (result != CORVEL_OK) {
            status = FileError(std::string("--merge: ") + readError);
        } else if ((result = corvel_info_merge(info, existing)) != CORVEL_OK) {
            fprintf(stderr, "corvel-pack: --merge: %s\n", corvel_info_error(info));
            status = result == CORVEL_ERR_OTHER_PRODUCT ? kExitUsage : kExitFile;
        }
        corvel_info_free(existing);
    }
    unsigned char* bytes = nullptr;
    size_t length = 0;
    if (status == kExitOk && corvel_info_compose(info, &bytes, &length) != CORVEL_OK)
        status = FileError("out of memory");
    if (bytes) script.assign(reinterpret_cast<const char*>(bytes), length);
    corvel_free(bytes);
    corvel_info_free(info);
    return status;
}

int Write(int argc, char** argv) {
    std::string uninstallerPath, manifestPath, scriptPath, outputPath, mergePath;
    PlaceholderValues placeholders;
    struct ByteOption {
        const char* name;
        uint8_t value;
        bool given;
    } bytes[] = {{"--inner-step", 0, false}, {"--inner-base", 0, false}, {"--outer-step", 0, false}, {"--outer-base", 0, false}};

    for (int i = 0; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--help") {
            fputs(kHelp, stdout);
            return kExitOk;
        }
        std::string* path = option == "--uninstaller" ? &uninstallerPath
                            : option == "--manifest"  ? &manifestPath
                            : option == "--script"    ? &scriptPath
                            : option == "--output"    ? &outputPath
                            : option == "--merge"     ? &mergePath
                                                      : nullptr;
        ByteOption* byte = nullptr;
        for (ByteOption& b : bytes)
            if (option == b.name) byte = &b;
        bool define = option == "--define";
        if (!path && !byte && !define) return Usage("write: unknown option " + option);
        if (i + 1 >= argc) return Usage(option + ": expected a value after it");
        const char* value = argv[++i];
        std::string problem;
        if (define) {
            if (!AddDefine(placeholders, value, problem)) return Usage("--define: " + problem);
        } else if (path) {
            *path = value;
        } else {
            if (!ParseByte(value, byte->value)) return Usage(option + ": expected a number from 0 to 255, got " + value);
            byte->given = true;
        }
    }
    if (uninstallerPath.empty()) return Usage("write: --uninstaller is missing");
    if (outputPath.empty()) return Usage("write: --output is missing");
    if (manifestPath.empty() == scriptPath.empty()) return Usage("write: give exactly one of --manifest and --script");
    if (!mergePath.empty() && manifestPath.empty()) return Usage("write: --merge needs --manifest");

    std::string script;
    if (!manifestPath.empty()) {
        int status = ComposeFromManifest(manifestPath, placeholders, mergePath, script);
        if (status != kExitOk) return status;
    } else if (!ReadWholeFile(scriptPath, script)) {
        return FileError("cannot read " + scriptPath + ": " + strerror(errno));
    }

    // A manifest that the uninstaller would refuse is a mistake; a script given as it stands may
    // be broken on purpose, for a test.
    ScriptReport report;
    DescribeScript(script, report);
    for (const std::string& warning : report.warnings) fprintf(stderr, "warning: %s\n", warning.c_str());
    for (const std::string& error : report.errors)
        fprintf(stderr, "%s: %s\n", scriptPath.empty() ? "corvel-pack: error" : "warning", error.c_str());
    if (scriptPath.empty() && !report.errors.empty()) return kExitUsage;

    corvel_layer_keys keys;
    corvel_draw_layer_keys(&keys);
    uint8_t* slots[] = {&keys.inner_step, &keys.inner_base, &keys.outer_step, &keys.outer_base};
    for (int k = 0; k < 4; ++k)
        if (bytes[k].given) *slots[k] = bytes[k].value;
    char error[1024];
    corvel_result result = corvel_write_script(uninstallerPath.c_str(),
                                               reinterpret_cast<const unsigned char*>(script.data()), script.size(),
                                               outputPath.c_str(), &keys, error, sizeof error);
    if (result == CORVEL_ERR_TOO_LARGE) {
        fprintf(stderr, "corvel-pack: %s\n", error);
        return kExitUsage;
    }
    if (result != CORVEL_OK) return FileError(error[0] ? error : corvel_result_text(result));
    return kExitOk;
}

int Inspect(int argc, char** argv) {
    if (argc == 1 && strcmp(argv[0], "--help") == 0) {
        fputs(kHelp, stdout);
        return kExitOk;
    }
    if (argc != 1) return Usage("inspect: expected one file");
    std::string bytes;
    if (!ReadWholeFile(argv[0], bytes)) {
        fprintf(stderr, "corvel-pack: cannot read %s: %s\n", argv[0], strerror(errno));
        return kExitFile;
    }
    ScriptReport report;
    DescribeUninstaller(bytes, report);
    fputs(report.text.c_str(), stdout);
    for (const std::string& warning : report.warnings) printf("warning: %s\n", warning.c_str());
    for (const std::string& error : report.errors) printf("error: %s\n", error.c_str());
    return report.errors.empty() ? kExitOk : kExitRefused;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage("expected a command: write or inspect");
    std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        fputs(kHelp, stdout);
        return kExitOk;
    }
    if (command == "write") return Write(argc - 2, argv + 2);
    if (command == "inspect") return Inspect(argc - 2, argv + 2);
    return Usage("unknown command " + command);
}
