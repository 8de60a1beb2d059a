// corvel-pack: writes a product's uninstallation information onto a copy of the uninstaller, and
// shows what the uninstaller will make of such a file.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <memory>
#include <string>
#include <vector>

#include "corvel_version.h"
#include "tools/corvel_pack/code_page.h"
#include "tools/corvel_pack/file_identity.h"
#include "tools/corvel_pack/info_builder.h"
#include "tools/corvel_pack/inspect_json.h"
#include "tools/corvel_pack/json_reader.h"
#include "tools/corvel_pack/manifest.h"
#include "tools/corvel_pack/placeholders.h"
#include "tools/corvel_pack/scan.h"
#include "tools/corvel_pack/script_report.h"
#include "tools/corvel_pack/stub_check.h"
#include "tools/corvel_pack/stub_code_page.h"
#include "tools/corvel_pack/stub_report.h"
#include "tools/writer/corvel_writer.h"

namespace {

// Exit codes.
const int kExitOk = 0;
const int kExitRefused = 1;  // inspect: the uninstaller would refuse the information, or no manifest writes it
const int kExitUsage = 2;    // bad command line, manifest, stub or output
const int kExitFile = 3;     // a file cannot be read or written

const char kHelp[] =
    "usage: corvel-pack write --uninstaller EXE (--manifest JSON | --script FILE) --output FILE\n"
    "                         [--define NAME=VALUE]... [--merge EXISTING] [--codepage N] [--werror]\n"
    "                         [--inner-step N] [--inner-base N] [--outer-step N] [--outer-base N]\n"
    "                         [--signature auto|attribute|table|drop]\n"
    "       corvel-pack inspect [--json] [--codepage N] FILE\n"
    "       corvel-pack scan DIR --root PATH\n"
    "       corvel-pack --version | --help\n"
    "\n"
    "write    Composes the uninstallation information from the manifest (or takes an already\n"
    "         composed script as it stands), wraps it in the two scramble layers and writes\n"
    "         EXE, the payload and the payload's offset to FILE. FILE is written whole or not at\n"
    "         all, and never when it is one of the inputs or exists and is no regular file. An\n"
    "         EXE that already carries a payload has it replaced. Each step and base byte (0-255,\n"
    "         decimal or 0x hex) that neither the command line nor the manifest gives is drawn\n"
    "         from the system's random source. Mistakes and warnings go to stderr as\n"
    "         FILE:LINE:COLUMN; --werror makes a warning stop the write.\n"
    "         ${NAME} in the manifest's paths, program and key paths takes the value of\n"
    "         --define NAME=VALUE (on Windows also WINDIR, SYSDIR, PROGRAMFILES, COMMONFILES,\n"
    "         STARTMENU, PROGRAMS, DESKTOP, APPDATA and their COMMON_ forms); $$ is one $.\n"
    "         --merge EXISTING: the information also covers what the product uninstaller\n"
    "         EXISTING lists (its entries first; each list's union, ignoring letter case).\n"
    "         A payload that EXE already carries is replaced. A signed EXE stays signed: the\n"
    "         payload goes inside its certificate table, --signature attribute (inside the\n"
    "         signature, which also passes the stricter padding check) or table (after the\n"
    "         signature); auto, the default, takes attribute where the signature allows it,\n"
    "         else table; drop removes the signature. stderr says which form was used.\n"
    "inspect  Prints what kind of program the file is, whether it is signed and where the\n"
    "         payload sits, the payload offset, both layers, the header line, every list line by line,\n"
    "         the registry tree with its flags, and warnings about what will not work as\n"
    "         intended. --json prints instead the manifest that writes the same file.\n"
    "scan     Prints the \"files\" and \"directories\" of a manifest for a staged install tree,\n"
    "         directories deepest first, each mapped from DIR to PATH.\n"
    "--codepage N  the end user's ANSI code page for names: 874, 932, 936, 949, 950, 1250-1258\n"
    "         (default 1252 on the host, the system's own in the Windows build).\n"
    "\n"
    "Exit codes: 0 done; 1 inspect: the uninstaller would refuse the information, or no manifest\n"
    "writes it; 2 bad command line, manifest, stub or output; 3 a file cannot be read or written.\n"
    "The manifest's fields and the uninstaller's limits: docs/authoring.md.\n";

bool ReadWholeFile(const std::string& path, std::string& bytes) {
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) return false;
    bytes.clear();
    // A file of a known size is read in one call into one block; what a device or a pipe gives,
    // or what the file gained meanwhile, is appended as it comes.
    if (fseek(file, 0, SEEK_END) == 0) {
        long size = ftell(file);
        rewind(file);
        if (size > 0) {
            bytes.resize(static_cast<size_t>(size));
            bytes.resize(fread(&bytes[0], 1, bytes.size(), file));
        }
    }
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

int Help() {
    fputs(kHelp, stdout);
    return kExitOk;
}

bool IsLongOption(const std::string& argument) {
    return argument.size() > 1 && argument[0] == '-' && argument[1] == '-';
}

int FileError(const std::string& message) {
    fprintf(stderr, "corvel-pack: %s\n", message.c_str());
    return kExitFile;
}

bool ParseCodePage(const char* text, unsigned& codePage) {
    char* end = nullptr;
    unsigned long number = strtoul(text, &end, 10);
    if (end == text || *end || number > 0xFFFF || !IsSupportedCodePage(static_cast<unsigned>(number))) return false;
    codePage = static_cast<unsigned>(number);
    return true;
}

// What a manifest gives the write besides its script.
struct ManifestOutcome {
    unsigned codePage = 0;
    bool hasLayerBytes = false;
    uint8_t layerBytes[4] = {};
    bool warned = false;
};

// The manifest's information, merged with an existing uninstaller's when asked; a merged one
// also as a script, which write describes. The information keeps the manifest's lines as they
// stand in manifest, which must outlive it.
int ComposeFromManifest(const std::string& manifestPath, unsigned codePage, const PlaceholderValues& placeholders,
                        const std::string& mergePath, Manifest& manifest, InfoHandle& built, std::string& script,
                        ManifestOutcome& outcome) {
    std::string text, error;
    if (!ReadWholeFile(manifestPath, text)) return FileError("cannot read " + manifestPath + ": " + strerror(errno));
    std::vector<Diagnostic> diagnostics;
    bool ok = ReadManifest(text, codePage, placeholders, manifest, diagnostics);
    for (const Diagnostic& d : diagnostics) {
        fprintf(stderr, "%s\n", FormatDiagnostic(manifestPath, d).c_str());
        outcome.warned = outcome.warned || !d.error;
    }
    if (!ok) return kExitUsage;
    outcome.codePage = manifest.codePage;
    outcome.hasLayerBytes = manifest.hasLayerBytes;
    for (int k = 0; k < 4; ++k) outcome.layerBytes[k] = manifest.layerBytes[k];

    corvel_info* info = nullptr;
    const corvel_result made = manifest.lists ? BuildWriterInfo(manifest.contents, std::move(manifest.lists), &info, error)
                                              : BuildWriterInfo(manifest.contents, &info, error, manifest.codePage, true);
    if (made != CORVEL_OK) {
        fprintf(stderr, "%s: error: %s\n", manifestPath.c_str(), error.c_str());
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
    if (status == kExitOk && !mergePath.empty() && corvel_info_compose(info, &bytes, &length) != CORVEL_OK)
        status = FileError("out of memory");
    if (bytes) script.assign(reinterpret_cast<const char*>(bytes), length);
    corvel_free(bytes);
    built.reset(info);
    return status;
}

// Output safety: FILE may not be one of the inputs, whatever name it is given by, and may not be
// anything but a regular file (a device, a FIFO, a directory) when it exists already.
bool CheckOutput(const std::string& output, const std::vector<std::string>& inputs, std::string& error) {
    PathKind kind = KindOfPath(output);
    if (kind == PathKind::kMissing) return true;
    if (kind != PathKind::kRegular) {
        error = output + " exists and is not a regular file but " + DescribePathKind(kind) + "; nothing written";
        return false;
    }
    for (const std::string& input : inputs)
        if (!input.empty() && SameFile(input, output)) {
            error = output + " is the same file as the input " + input + "; nothing written";
            return false;
        }
    return true;
}

// --signature: the form a signed stub's payload takes.
struct SignatureForm {
    const char* name;
    corvel_pe_form form;
};
const SignatureForm kSignatureForms[] = {
    {"auto", CORVEL_PE_FORM_AUTO},
    {"attribute", CORVEL_PE_FORM_ATTRIBUTE},
    {"table", CORVEL_PE_FORM_TABLE},
    {"drop", CORVEL_PE_FORM_UNSIGNED},
};

int Write(int argc, char** argv) {
    std::string uninstallerPath, manifestPath, scriptPath, outputPath, mergePath, signatureName = "auto";
    PlaceholderValues placeholders;
    unsigned codePage = 0;
    bool warningsAreErrors = false;
    struct ByteOption {
        const char* name;
        uint8_t value;
        bool given;
    } bytes[] = {{"--inner-step", 0, false}, {"--inner-base", 0, false}, {"--outer-step", 0, false}, {"--outer-base", 0, false}};

    for (int i = 0; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--help") return Help();
        if (option == "--werror") {
            warningsAreErrors = true;
            continue;
        }
        std::string* path = option == "--uninstaller" ? &uninstallerPath
                            : option == "--manifest"  ? &manifestPath
                            : option == "--script"    ? &scriptPath
                            : option == "--output"    ? &outputPath
                            : option == "--merge"     ? &mergePath
                            : option == "--signature" ? &signatureName
                                                      : nullptr;
        ByteOption* byte = nullptr;
        for (ByteOption& b : bytes)
            if (option == b.name) byte = &b;
        bool define = option == "--define", codePageOption = option == "--codepage";
        if (!path && !byte && !define && !codePageOption) return Usage("write: unknown option " + option);
        if (i + 1 >= argc) return Usage(option + ": expected a value after it");
        const char* value = argv[++i];
        std::string problem;
        if (define) {
            if (!AddDefine(placeholders, value, problem)) return Usage("--define: " + problem);
        } else if (codePageOption) {
            if (!ParseCodePage(value, codePage))
                return Usage(std::string("--codepage: expected one of ") + kSupportedCodePages + ", got " + value);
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
    const SignatureForm* signature = nullptr;
    for (const SignatureForm& form : kSignatureForms)
        if (signatureName == form.name) signature = &form;
    if (!signature) return Usage("--signature: expected auto, attribute, table or drop, got " + signatureName);

    std::string safety;
    if (!CheckOutput(outputPath, {uninstallerPath, manifestPath, scriptPath, mergePath}, safety)) {
        fprintf(stderr, "corvel-pack: error: %s\n", safety.c_str());
        return kExitUsage;
    }

    std::string script;
    ManifestOutcome outcome;
    Manifest manifest;  // declared before the information that keeps its lines
    InfoHandle info;
    const StubCodePage stubCodePage = ChooseStubCodePage(uninstallerPath, codePage);
    if (stubCodePage.stub64) PreparePlaceholdersFor64BitStub(placeholders);
    if (!manifestPath.empty()) {
        int status = ComposeFromManifest(manifestPath, stubCodePage.codePage, placeholders, mergePath, manifest, info, script, outcome);
        if (status != kExitOk) return status;
        for (int k = 0; k < 4; ++k)
            if (outcome.hasLayerBytes && !bytes[k].given) {
                bytes[k].value = outcome.layerBytes[k];
                bytes[k].given = true;
            }
    } else if (!ReadWholeFile(scriptPath, script)) {
        return FileError("cannot read " + scriptPath + ": " + strerror(errno));
    }
    bool warned = outcome.warned;

    std::string stubBytes;
    if (!ReadWholeFile(uninstallerPath, stubBytes))
        return FileError("cannot read " + uninstallerPath + ": " + strerror(errno));
    StubCheck stub;
    CheckStub(stubBytes, stub);
    // Dropping a signature that cannot be kept leaves the program's own sections.
    if (!stub.usable && !(stub.isSigned && signature->form == CORVEL_PE_FORM_UNSIGNED)) {
        fprintf(stderr, "corvel-pack: error: %s: %s; expected the uninstaller, a 32- or 64-bit Windows GUI program%s\n",
                uninstallerPath.c_str(), stub.problem.c_str(),
                stub.isSigned ? " (its signature cannot be kept; --signature drop writes it unsigned)" : "");
        return kExitUsage;
    }
    if (stub.hasPayload) {
        fprintf(stderr, "corvel-pack: warning: %s already carries a payload; it is replaced, not nested\n",
                uninstallerPath.c_str());
        warned = true;
    }
    for (const std::string& warning : StubCodePageWarnings(stubCodePage, manifestPath, script, info.get())) {
        fprintf(stderr, "corvel-pack: warning: %s\n", warning.c_str());
        warned = true;
    }

    // The manifest's reader has said what the uninstaller would refuse in it; a merged or given
    // script is described here. A script given as it stands may be broken on purpose, for a test.
    if (!scriptPath.empty() || !mergePath.empty()) {
        ScriptReport report;
        report.codePage = outcome.codePage ? outcome.codePage : codePage ? codePage : DefaultCodePage();
        DescribeScript(script, report);
        const std::string& source = scriptPath.empty() ? mergePath : scriptPath;
        for (const std::string& warning : report.warnings) fprintf(stderr, "%s: warning: %s\n", source.c_str(), warning.c_str());
        for (const std::string& error : report.errors)
            fprintf(stderr, "%s: %s: %s\n", source.c_str(), scriptPath.empty() ? "error" : "warning", error.c_str());
        if (scriptPath.empty() && !report.errors.empty()) return kExitUsage;
        warned = warned || !report.warnings.empty() || !report.errors.empty();
    }
    if (warned && warningsAreErrors) {
        fprintf(stderr, "corvel-pack: error: warnings are errors (--werror); nothing written\n");
        return kExitUsage;
    }

    corvel_layer_keys keys;
    corvel_draw_layer_keys(&keys);
    uint8_t* slots[] = {&keys.inner_step, &keys.inner_base, &keys.outer_step, &keys.outer_base};
    for (int k = 0; k < 4; ++k)
        if (bytes[k].given) *slots[k] = bytes[k].value;
    // The writer replaces a payload that the stub carries, wherever it sits.
    char scriptError[1024];
    const char* error = scriptError;
    corvel_pe_place placed = CORVEL_PE_PLACE_NONE;
    corvel_result result;
    if (info) {
        // The information goes from the writer's entries into the output as it is composed.
        result = corvel_write_uninstaller_ex(info.get(), uninstallerPath.c_str(), outputPath.c_str(), &keys,
                                             signature->form, &placed);
        error = corvel_info_error(info.get());
    } else {
        result = corvel_write_script_ex(uninstallerPath.c_str(), reinterpret_cast<const unsigned char*>(script.data()),
                                        script.size(), outputPath.c_str(), &keys, signature->form, &placed, scriptError,
                                        sizeof scriptError);
    }
    if (result == CORVEL_ERR_TOO_LARGE) {
        fprintf(stderr, "corvel-pack: %s\n", error);
        return kExitUsage;
    }
    if (result == CORVEL_ERR_SIGNATURE) {
        fprintf(stderr, "corvel-pack: error: %s: %s; nothing written\n", uninstallerPath.c_str(), error);
        return kExitUsage;
    }
    if (result != CORVEL_OK) return FileError(error[0] ? error : corvel_result_text(result));
    if (placed == CORVEL_PE_PLACE_ATTRIBUTE || placed == CORVEL_PE_PLACE_TABLE)
        fprintf(stderr, "corvel-pack: the stub is signed and stays signed: the payload is %s (--signature %s)\n",
                corvel_pe_place_text(placed), placed == CORVEL_PE_PLACE_ATTRIBUTE ? "attribute" : "table");
    else if (signature->form == CORVEL_PE_FORM_UNSIGNED)
        fprintf(stderr, "corvel-pack: --signature drop: the output is not signed\n");
    return kExitOk;
}

int Inspect(int argc, char** argv) {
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
    std::string bytes;
    if (!ReadWholeFile(file, bytes)) {
        fprintf(stderr, "corvel-pack: cannot read %s: %s\n", file, strerror(errno));
        return kExitFile;
    }
    if (!codePageGiven && IsStub64Bit(file)) codePage = kUtf8CodePage;
    if (json) {
        ManifestFromFile manifest;
        ReadManifestFromFile(bytes, codePage, manifest);
        fputs(manifest.json.c_str(), stdout);
        for (const std::string& error : manifest.errors) fprintf(stderr, "%s: error: %s\n", file, error.c_str());
        return manifest.errors.empty() ? kExitOk : kExitRefused;
    }
    StubReport stub;
    DescribeSignature(bytes, stub);
    fputs(stub.text.c_str(), stdout);
    ScriptReport report;
    report.codePage = codePage;
    DescribeUninstaller(bytes, report);
    fputs(report.text.c_str(), stdout);
    for (const std::string& warning : stub.warnings) printf("warning: %s\n", warning.c_str());
    for (const std::string& warning : report.warnings) printf("warning: %s\n", warning.c_str());
    for (const std::string& error : report.errors) printf("error: %s\n", error.c_str());
    return report.errors.empty() ? kExitOk : kExitRefused;
}

int Scan(int argc, char** argv) {
    std::string directory, root;
    for (int i = 0; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--help") return Help();
        if (option == "--root") {
            if (i + 1 >= argc) return Usage("--root: expected a value after it");
            root = argv[++i];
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
    if (!ScanTree(directory, root, json, error, notes)) {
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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage("expected a command: write, inspect or scan");
    std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") return Help();
    if (command == "--version") {
        printf("corvel-pack %s\n", CORVEL_VERSION_STRING);
        return kExitOk;
    }
    if (command == "write") return Write(argc - 2, argv + 2);
    if (command == "inspect") return Inspect(argc - 2, argv + 2);
    if (command == "scan") return Scan(argc - 2, argv + 2);
    return Usage("unknown command " + command);
}
