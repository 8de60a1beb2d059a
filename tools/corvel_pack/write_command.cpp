// write: the uninstaller with a product's information, from a manifest or a composed script.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "tools/corvel_pack/argument_text.h"
#include "tools/corvel_pack/code_page.h"
#include "tools/corvel_pack/command_line.h"
#include "tools/corvel_pack/commands.h"
#include "tools/corvel_pack/file_identity.h"
#include "tools/corvel_pack/layout_notes.h"
#include "tools/corvel_pack/manifest.h"
#include "tools/corvel_pack/placeholders.h"
#include "tools/corvel_pack/script_report.h"
#include "tools/corvel_pack/stub_check.h"
#include "tools/corvel_pack/stub_code_page.h"
#include "tools/corvel_pack/whole_file.h"
#include "tools/writer/corvel_writer.h"

namespace {

// What a manifest gives the write besides its script.
struct ManifestOutcome {
    unsigned codePage = 0;
    bool hasLayerBytes = false;
    uint8_t layerBytes[4] = {};
    bool warned = false;
    std::vector<std::string> directories;  // the listed ones, for the layout notes
};

// The manifest's information, merged with an existing uninstaller's when asked; a merged one
// also as a script, which write describes.
int ComposeFromManifest(const std::string& manifestPath, unsigned codePage, const PlaceholderValues& placeholders,
                        const std::string& mergePath, InfoHandle& built, std::string& script, ManifestOutcome& outcome) {
    std::string text, error;
    if (!ReadWholeFile(manifestPath, text, error)) return FileError(error);
    Manifest manifest;
    std::vector<Diagnostic> diagnostics;
    bool ok = ReadManifest(text, codePage, placeholders, manifest, diagnostics);
    for (const Diagnostic& d : diagnostics) {
        fprintf(stderr, "%s\n", FormatDiagnostic(manifestPath, d).c_str());
        outcome.warned = outcome.warned || !d.error;
    }
    // Only a note: a build that passes the same defines to every manifest stays clean with --werror.
    // Beside an error it is often the misspelt name.
    for (const std::string& name : manifest.unusedDefines)
        fprintf(stderr, "%s: note: --define %s is not used: no placeholder ${%s} in the manifest\n", manifestPath.c_str(),
                name.c_str(), name.c_str());
    if (!ok) return kExitUsage;
    outcome.codePage = manifest.codePage;
    outcome.directories = manifest.contents.directories;
    outcome.hasLayerBytes = manifest.hasLayerBytes;
    for (int k = 0; k < 4; ++k) outcome.layerBytes[k] = manifest.layerBytes[k];

    if (!manifest.info) {
        fprintf(stderr, "%s: error: %s\n", manifestPath.c_str(), manifest.refusal.c_str());
        return kExitUsage;
    }
    corvel_info* info = manifest.info.get();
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
    built = std::move(manifest.info);
    return status;
}

// Output safety: FILE may not be one of the inputs, whatever name it is given by, and may not be
// anything but a regular file (a device, a FIFO, a directory) when it exists already.
// The file that the writer writes first and then moves to FILE, and the name the old output
// goes aside to on the 95 family, are created afresh under names drawn for the write: neither
// can be an input.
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

}  // namespace

int WriteCommand(int argc, char** argv) {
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
            // argv starts after the program and the command.
            if (!AddDefine(placeholders, ArgumentText(i + 2, value), problem)) return Usage("--define: " + problem);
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
    InfoHandle info;
    const StubCodePage stubCodePage = ChooseStubCodePage(uninstallerPath, codePage);
    if (stubCodePage.stub64) PreparePlaceholdersFor64BitStub(placeholders);
    if (!manifestPath.empty()) {
        int status = ComposeFromManifest(manifestPath, stubCodePage.codePage, placeholders, mergePath, info, script, outcome);
        if (status != kExitOk) return status;
        for (int k = 0; k < 4; ++k)
            if (outcome.hasLayerBytes && !bytes[k].given) {
                bytes[k].value = outcome.layerBytes[k];
                bytes[k].given = true;
            }
    } else if (std::string error; !ReadWholeFile(scriptPath, script, error)) {
        return FileError(error);
    }
    bool warned = outcome.warned;

    std::string stubBytes, readError;
    if (!ReadWholeFile(uninstallerPath, stubBytes, readError)) return FileError(readError);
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
    if (!manifestPath.empty()) {
        unsigned notesCodePage = outcome.codePage ? outcome.codePage : codePage ? codePage : DefaultCodePage();
        for (const std::string& note : LayoutNotes(outcome.directories, outputPath, notesCodePage))
            fprintf(stderr, "%s: note: %s\n", manifestPath.c_str(), note.c_str());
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

