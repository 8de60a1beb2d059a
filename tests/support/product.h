// The product's uninstaller as an installer leaves it: a copy of the built corvel-uninstall.exe
// with a payload attached, written to a C:\ path in the sandbox; and how tests run it.
#pragma once

#include <stdint.h>

#include <string>

#include "tools/writer/payload_writer.h"
#include "tests/support/process.h"

namespace corvel_test {

// The step and base bytes of the two scramble layers (any values are valid).
struct LayerKeys {
    uint8_t innerStep = 0x3B;
    uint8_t innerBase = 0xA5;
    uint8_t outerStep = 0x71;
    uint8_t outerBase = 0x0E;
};

// The built uninstaller's bytes, read once from the build tree.
const std::string& BuiltUninstallerBytes();

// Writes the executable with the script of contents wrapped in both layers to path (a C:\ path;
// parent directories are made). False when it cannot be written. The 64-bit build writes every
// text of contents in UTF-8, as its stub reads them.
bool WriteProductUninstaller(const std::string& path, const ScriptContents& contents, const LayerKeys& keys = LayerKeys());
// The same with a script composed elsewhere (e.g. one that breaks the section layout).
bool WriteUninstallerWithScript(const std::string& path, const std::string& script, const LayerKeys& keys = LayerKeys());
// The executable, then payload exactly as given, then its correct offset.
bool WriteUninstallerWithPayload(const std::string& path, const std::string& payload);
// The executable followed by tail exactly as given: no offset is added (for broken offsets).
bool WriteUninstallerWithTail(const std::string& path, const std::string& tail);

// Starts the uninstaller by its C:\ path with the command line "\"path\" arguments" (e.g.
// "/SILENT /NOREMOVE"). Check IsStarted() on the result.
ChildProcess RunUninstaller(const std::string& path, const std::string& arguments = "",
                            const std::string& workingDirectory = "");

// Time-outs that suit Wine on a loaded machine; a test that waits longer is waiting for a
// window that will never come.
constexpr DWORD kWindowTimeoutMs = 15000;
constexpr DWORD kExitTimeoutMs = 30000;

// The caption of every message box the uninstaller shows.
extern const char kUninstallerCaption[];

}  // namespace corvel_test
