// The product's uninstaller as an installer leaves it: a copy of the built corvel-uninstall.exe
// with a payload attached, written to a C:\ path in the sandbox by the installer's C interface
// (tools/writer/corvel_writer.h), as an installer writes it; and how tests run it.
#pragma once

#include <stdint.h>

#include <string>

#include "tools/driver/windowed_run.h"
#include "tools/writer/payload_writer.h"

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

// Writes the built uninstaller with the information of contents to path (a C:\ path; parent
// directories are made): every entry added through the C interface in the order contents holds
// it, then its write. False, with a test failure that gives the interface's sentence, when it
// refuses an entry or the write; a list entry given twice is listed once, as the interface does.
// The 64-bit build writes every text of contents in UTF-8, as its stub reads them.
bool WriteProductUninstaller(const std::string& path, const ScriptContents& contents, const LayerKeys& keys = LayerKeys());
// The same from another stub (a C:\ or Z:\ path).
bool WriteProductUninstallerFrom(const std::string& stubPath, const std::string& path, const ScriptContents& contents,
                                 const LayerKeys& keys = LayerKeys());
// The script that the C interface composes for contents; "" with a test failure when it refuses
// an entry.
std::string ComposedScript(const ScriptContents& contents);
// Uninstallers that the C interface would never write, for the tests of information it refuses
// or leaves out: a script composed elsewhere (e.g. by payload_writer's ComposeScript, or one that
// breaks the section layout).
bool WriteUninstallerWithScript(const std::string& path, const std::string& script, const LayerKeys& keys = LayerKeys());
// The executable, then payload exactly as given, then its correct offset.
bool WriteUninstallerWithPayload(const std::string& path, const std::string& payload);
// The executable followed by tail exactly as given: no offset is added (for broken offsets).
bool WriteUninstallerWithTail(const std::string& path, const std::string& tail);

// Starts the uninstaller by its C:\ path with the command line "\"path\" arguments" (e.g.
// "/SILENT /NOREMOVE"). Check IsStarted() on the result.
ChildProcess RunUninstaller(const std::string& path, const std::string& arguments = "",
                            const std::string& workingDirectory = "");

}  // namespace corvel_test
