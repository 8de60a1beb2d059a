/*
 * Turns the contents of a script into manifest text, one member after another in a single growing
 * string. The code page comes first and without a comma, so that the helpers after it can begin
 * with one. The registry tree is flattened into a list of full key paths, collected before
 * anything is printed so that commas fall only between entries. Bytes become JSON text in two
 * ways: names and codes are quoted as they are, while texts that take placeholders have their $
 * doubled first.
 */
#include "tools/corvel_pack/manifest_json.h"

#include <stdio.h>

#include <vector>

#include "info/format.h"
#include "tools/corvel_pack/ansi_text.h"
#include "tools/corvel_pack/manifest.h"

namespace {

// Paths, the program and key paths take placeholders: a $ of their own is written $$.
std::string QuotePath(const std::string& bytes, unsigned codePage) {
    std::string escaped;
    // Every $ is doubled, even one that would stay as it is when read: the bytes ${X} become
    // $${X}, which ExpandPlaceholders turns back into ${X} without looking for a value.
    for (char c : bytes) escaped += c == '$' ? std::string("$$") : std::string(1, c);
    return QuoteAnsi(escaped, codePage);
}

// Flags other than 0 and 1 are printed as numbers, so that a flag of 2 does not come back as 1.
std::string FlagJson(uint32_t flag) { return flag == 0 ? "false" : flag == 1 ? "true" : std::to_string(flag); }

void AppendList(std::string& out, const char* name, const std::vector<std::string>& lines, unsigned codePage) {
    // The comma comes first, so at least one member must already stand in the object.
    out += ",\n  \"" + std::string(name) + "\": [";
    for (size_t i = 0; i < lines.size(); ++i) out += (i ? ",\n    " : "\n    ") + QuotePath(lines[i], codePage);
    out += lines.empty() ? "]" : "\n  ]";
}

void AppendValues(std::string& out, const std::vector<RegistryValueEntry>& values, unsigned codePage) {
    if (values.empty()) return;
    out += ", \"values\": [";
    for (size_t i = 0; i < values.size(); ++i) {
        out += i ? ", " : "";
        std::string name = QuoteAnsi(values[i].name, codePage);
        // A bare name stands for flag 1; any other flag needs the object form, as in {"name":
        // "Path", "delete": false}.
        out += values[i].deleteFlag == 1 ? name : "{\"name\": " + name + ", \"delete\": " + FlagJson(values[i].deleteFlag) + "}";
    }
    out += "]";
}

void AppendKeys(std::vector<std::string>& entries, const std::string& parent, const std::vector<RegistryKeyEntry>& keys,
                unsigned codePage) {
    for (const RegistryKeyEntry& key : keys) {
        std::string path = parent + "\\" + key.name;
        std::string entry = "{\"key\": " + QuotePath(path, codePage) + ", \"delete\": " + FlagJson(key.deleteFlag);
        AppendValues(entry, key.values, codePage);
        // A key gets an entry of its own even when it has no values, since its delete flag would
        // be lost otherwise. Parents come before their subkeys.
        entries.push_back(entry + "}");
        AppendKeys(entries, path, key.subkeys, codePage);
    }
}

}  // namespace

std::string ManifestJson(const ScriptContents& contents, unsigned codePage, const uint8_t* layerBytes) {
    std::string out = "{\n  \"codePage\": " + std::to_string(codePage);
    if (layerBytes) {
        out += ",\n  \"scramble\": {";
        for (int k = 0; k < 4; ++k)
            out += std::string(k ? ", " : "") + "\"" + kLayerByteNames[k] + "\": " + std::to_string(layerBytes[k]);
        out += "}";
    }
    out += ",\n  \"productName\": " + QuoteAnsi(contents.productName, codePage);
    out += ",\n  \"preUninstallCode\": " + QuoteAnsi(contents.preUninstallCode, codePage);
    out += ",\n  \"preUninstallProgram\": " + QuotePath(contents.preUninstallProgram, codePage);
    AppendList(out, "sharedFiles", contents.sharedFiles, codePage);
    out += ",\n  \"backups\": [";
    for (size_t i = 0; i < contents.backups.size(); ++i) {
        const BackupRecordEntry& b = contents.backups[i];
        char numbers[120];
        // The longest numbers give 82 characters, so 120 are enough. A fileVersionMS of 262149
        // (0x00040005) prints as 4.5. The closing brace of the record is part of this text.
        snprintf(numbers, sizeof numbers, ", \"fileVersion\": \"%u.%u.%u.%u\", \"writeTime\": [%u, %u]}",
                 b.fileVersionMS >> 16, b.fileVersionMS & 0xFFFFu, b.fileVersionLS >> 16, b.fileVersionLS & 0xFFFFu,
                 b.writeTimeHigh, b.writeTimeLow);
        out += std::string(i ? ",\n    " : "\n    ") + "{\"backupPath\": " + QuotePath(b.backupPath, codePage) +
               ", \"targetPath\": " + QuotePath(b.targetPath, codePage) + numbers;
    }
    out += contents.backups.empty() ? "]" : "\n  ]";
    AppendList(out, "files", contents.files, codePage);
    AppendList(out, "directories", contents.directories, codePage);
    std::vector<std::string> entries;
    for (int r = 0; r < kRootCount; ++r) {
        // A root has no flag to print, so it gets an entry only for values of its own; its subkeys
        // name it in their paths.
        if (!contents.roots[r].values.empty()) {
            std::string entry = "{\"key\": \"" + std::string(corvel_format::kRootNames[r]) + "\"";
            AppendValues(entry, contents.roots[r].values, codePage);
            entries.push_back(entry + "}");
        }
        AppendKeys(entries, corvel_format::kRootNames[r], contents.roots[r].subkeys, codePage);
    }
    out += ",\n  \"registry\": [";
    for (size_t i = 0; i < entries.size(); ++i) out += (i ? ",\n    " : "\n    ") + entries[i];
    out += entries.empty() ? "]" : "\n  ]";
    return out + "\n}\n";
}
