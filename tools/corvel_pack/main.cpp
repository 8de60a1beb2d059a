// corvel-pack: writes a product's uninstallation information onto a copy of the uninstaller, and
// shows what the uninstaller will make of such a file.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>

#include "info/payload_writer.h"
#include "tools/corvel_pack/manifest.h"
#include "tools/corvel_pack/script_report.h"

namespace {

// Exit codes.
const int kExitOk = 0;
const int kExitRefused = 1;  // inspect: the uninstaller would refuse the information
const int kExitUsage = 2;    // bad command line or manifest
const int kExitFile = 3;     // a file cannot be read or written

const char kHelp[] =
    "usage: corvel-pack write --uninstaller EXE (--manifest JSON | --script FILE) --output FILE\n"
    "                         [--inner-step N] [--inner-base N] [--outer-step N] [--outer-base N]\n"
    "       corvel-pack inspect FILE\n"
    "       corvel-pack --help\n"
    "\n"
    "write    Composes the uninstallation information from the manifest (or takes an already\n"
    "         composed script as it stands), wraps it in the two scramble layers and writes\n"
    "         EXE, the payload and the payload's offset to FILE. FILE is written whole or not at\n"
    "         all. Each step and base byte (0-255, decimal or 0x hex) that is not given is drawn\n"
    "         from the system's random source. Warnings about the information go to stderr.\n"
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
    char buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
    bool ok = !ferror(file);
    fclose(file);
    return ok;
}

// Writes beside the target and renames over it, so that FILE is never left half written.
bool WriteFileWhole(const std::string& path, const std::string& bytes, mode_t mode, std::string& error) {
    std::string temporary = path + ".tmp-XXXXXX";
    int fd = mkstemp(&temporary[0]);
    if (fd < 0) {
        error = "cannot create a file beside " + path + ": " + strerror(errno);
        return false;
    }
    size_t done = 0;
    bool ok = fchmod(fd, mode) == 0;
    while (ok && done < bytes.size()) {
        ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        ok = wrote > 0;
        if (ok) done += static_cast<size_t>(wrote);
    }
    ok = ok && fsync(fd) == 0;
    if (!ok) error = "cannot write " + temporary + ": " + strerror(errno);
    if (close(fd) != 0 && ok) {
        error = "cannot write " + temporary + ": " + strerror(errno);
        ok = false;
    }
    if (ok && rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot rename " + temporary + " to " + path + ": " + strerror(errno);
        ok = false;
    }
    if (!ok) unlink(temporary.c_str());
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

int Write(int argc, char** argv) {
    std::string uninstallerPath, manifestPath, scriptPath, outputPath;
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
                                                      : nullptr;
        ByteOption* byte = nullptr;
        for (ByteOption& b : bytes)
            if (option == b.name) byte = &b;
        if (!path && !byte) return Usage("write: unknown option " + option);
        if (i + 1 >= argc) return Usage(option + ": expected a value after it");
        const char* value = argv[++i];
        if (path) {
            *path = value;
        } else {
            if (!ParseByte(value, byte->value)) return Usage(option + ": expected a number from 0 to 255, got " + value);
            byte->given = true;
        }
    }
    if (uninstallerPath.empty()) return Usage("write: --uninstaller is missing");
    if (outputPath.empty()) return Usage("write: --output is missing");
    if (manifestPath.empty() == scriptPath.empty()) return Usage("write: give exactly one of --manifest and --script");

    std::string script;
    if (!manifestPath.empty()) {
        std::string text, error;
        if (!ReadWholeFile(manifestPath, text)) {
            fprintf(stderr, "corvel-pack: cannot read %s: %s\n", manifestPath.c_str(), strerror(errno));
            return kExitFile;
        }
        ScriptContents contents;
        if (!ReadManifest(text, contents, error)) {
            fprintf(stderr, "corvel-pack: %s: %s\n", manifestPath.c_str(), error.c_str());
            return kExitUsage;
        }
        script = ComposeScript(contents);
    } else if (!ReadWholeFile(scriptPath, script)) {
        fprintf(stderr, "corvel-pack: cannot read %s: %s\n", scriptPath.c_str(), strerror(errno));
        return kExitFile;
    }

    std::string executable;
    struct stat info;
    if (!ReadWholeFile(uninstallerPath, executable) || stat(uninstallerPath.c_str(), &info) != 0) {
        fprintf(stderr, "corvel-pack: cannot read %s: %s\n", uninstallerPath.c_str(), strerror(errno));
        return kExitFile;
    }
    if (executable.size() + script.size() + 24 > 0xFFFFFFFFu) {
        fprintf(stderr, "corvel-pack: the uninstaller and its information would pass 4 GB\n");
        return kExitUsage;
    }

    std::random_device random;
    for (ByteOption& b : bytes)
        if (!b.given) b.value = static_cast<uint8_t>(random());

    // A manifest that the uninstaller would refuse is a mistake; a script given as it stands may
    // be broken on purpose, for a test.
    ScriptReport report;
    DescribeScript(script, report);
    for (const std::string& warning : report.warnings) fprintf(stderr, "warning: %s\n", warning.c_str());
    for (const std::string& error : report.errors)
        fprintf(stderr, "%s: %s\n", scriptPath.empty() ? "corvel-pack: error" : "warning", error.c_str());
    if (scriptPath.empty() && !report.errors.empty()) return kExitUsage;

    std::string payload = WrapPayload(script, bytes[0].value, bytes[1].value, bytes[2].value, bytes[3].value);
    std::string error;
    if (!WriteFileWhole(outputPath, AttachPayload(executable, payload), info.st_mode & 0777, error)) {
        fprintf(stderr, "corvel-pack: %s\n", error.c_str());
        return kExitFile;
    }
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
