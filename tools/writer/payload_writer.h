// The installer's half of the payload format: composing a script and wrapping it in the two
// scramble layers that the uninstaller removes at start-up. Used by the corvel-pack tool and by
// the tests; never linked into the uninstaller itself.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "info/format.h"

struct RegistryValueEntry {
    std::string name;     // may be empty: the key's unnamed value
    uint32_t deleteFlag;  // exactly 1 deletes the value
};

struct RegistryKeyEntry {
    uint32_t deleteFlag;  // non-zero deletes the key once it has no subkeys left
    std::string name;     // relative to the parent key
    std::vector<RegistryValueEntry> values;
    std::vector<RegistryKeyEntry> subkeys;
};

// The contents of one predefined root: values of the root itself and keys directly under it.
struct RegistryRootEntries {
    std::vector<RegistryValueEntry> values;
    std::vector<RegistryKeyEntry> subkeys;
};

// In the tree's order.
enum RegistryRootIndex { kClassesRoot = 0, kCurrentUser = 1, kLocalMachine = 2, kUsers = 3, kRootCount = CORVEL_ROOT_COUNT };

struct BackupRecordEntry {
    std::string backupPath;
    std::string targetPath;
    uint32_t fileVersionMS;
    uint32_t fileVersionLS;
    uint32_t writeTimeHigh;
    uint32_t writeTimeLow;
};

struct ScriptContents {
    std::string productName;
    std::string preUninstallCode;
    std::string preUninstallProgram;
    std::vector<std::string> sharedFiles;
    std::vector<BackupRecordEntry> backups;
    std::vector<std::string> files;
    std::vector<std::string> directories;
    RegistryRootEntries roots[kRootCount];
};

// Header line, the five section headers with their CR LF lists, and the binary registry tree.
std::string ComposeScript(const ScriptContents& contents);
// The binary registry tree alone: four root trees back to back.
std::string ComposeRegistryTree(const RegistryRootEntries (&roots)[kRootCount]);
// One scramble layer around content: scrambled body, step byte, base byte, eight check bytes.
std::string WrapLayer(const std::string& content, uint8_t step, uint8_t base);
// Both layers: the inner one around the script, the outer one around the inner.
std::string WrapPayload(const std::string& script, uint8_t innerStep, uint8_t innerBase, uint8_t outerStep, uint8_t outerBase);
// The product's uninstaller: the executable, then the payload, then its offset (4 bytes, LE).
std::string AttachPayload(const std::string& executable, const std::string& payload);
