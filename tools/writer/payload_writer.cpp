/*
 * Builds the uninstaller's payload in memory and joins it to an executable. ComposeScript lays
 * down the text header and lists and ends with the registry tree, which ComposeRegistryTree builds
 * by recursion. WrapPayload then puts the finished script through WrapLayer twice, and
 * AttachPayload appends the result with its offset last. Nothing is shared between the steps but
 * the strings they return, so the caller keeps the order.
 */
#include "tools/writer/payload_writer.h"

#include "info/format.h"
#include "tools/writer/corvel_writer.h"

namespace {

const char kLineEnd[] = CORVEL_LINE_END;

// Counts and flags in the registry tree go high byte first, unlike the payload offset at the
// file's end: 258 becomes 00 00 01 02.
void AppendBigEndian32(std::string& out, uint32_t value) {
    out += static_cast<char>(value >> 24);
    out += static_cast<char>(value >> 16);
    out += static_cast<char>(value >> 8);
    out += static_cast<char>(value);
}

void AppendLittleEndian32(std::string& out, uint32_t value) {
    out += static_cast<char>(value);
    out += static_cast<char>(value >> 8);
    out += static_cast<char>(value >> 16);
    out += static_cast<char>(value >> 24);
}

// Names end at their NUL for the reader, so the writer always gives them one.
void AppendName(std::string& out, const std::string& name) {
    out += name;
    out += '\0';
}

void AppendList(std::string& out, const char* sectionHeader, const std::vector<std::string>& lines) {
    out += sectionHeader;
    for (const std::string& line : lines) {
        out += line;
        out += kLineEnd;
    }
}

// Each count comes before its entries, as nothing marks where a list ends. A value is its name
// then its flag, but a key is its flag then its name, followed by its own subtree.
void AppendKeyTree(std::string& out, const std::vector<RegistryValueEntry>& values,
                   const std::vector<RegistryKeyEntry>& subkeys) {
    AppendBigEndian32(out, static_cast<uint32_t>(values.size()));
    for (const RegistryValueEntry& value : values) {
        AppendName(out, value.name);
        AppendBigEndian32(out, value.deleteFlag);
    }
    AppendBigEndian32(out, static_cast<uint32_t>(subkeys.size()));
    for (const RegistryKeyEntry& key : subkeys) {
        AppendBigEndian32(out, key.deleteFlag);
        AppendName(out, key.name);
        AppendKeyTree(out, key.values, key.subkeys);
    }
}

}  // namespace

std::string ComposeScript(const ScriptContents& contents) {
    // The lists are most of a large product's script: one block for them and the header.
    size_t lists = contents.productName.size() + contents.preUninstallCode.size() + contents.preUninstallProgram.size();
    for (const std::vector<std::string>* list : {&contents.sharedFiles, &contents.files, &contents.directories})
        for (const std::string& line : *list) lists += line.size() + 2;
    // 48 covers the rest of the line: four numbers of up to 10 digits, five tabs and the line end
    // make 47.
    for (const BackupRecordEntry& backup : contents.backups) lists += backup.backupPath.size() + backup.targetPath.size() + 48;
    std::string script;
    script.reserve(lists + 64);
    script += contents.productName;
    script += '\0';
    script += contents.preUninstallCode;
    script += '\0';
    script += contents.preUninstallProgram;
    script += kLineEnd;

    AppendList(script, corvel_format::kSectionHeaders[0], contents.sharedFiles);
    script += corvel_format::kSectionHeaders[1];
    for (const BackupRecordEntry& backup : contents.backups) {
        script += backup.backupPath;
        script += '\t';
        script += backup.targetPath;
        for (uint32_t number : {backup.fileVersionMS, backup.fileVersionLS, backup.writeTimeHigh, backup.writeTimeLow}) {
            script += '\t';
            script += std::to_string(number);
        }
        script += kLineEnd;
    }
    AppendList(script, corvel_format::kSectionHeaders[2], contents.files);
    AppendList(script, corvel_format::kSectionHeaders[3], contents.directories);
    // The binary tree follows its header directly and runs to the end of the script, with no
    // closing line end.
    script += corvel_format::kSectionHeaders[4];
    script += ComposeRegistryTree(contents.roots);
    return script;
}

// An empty root still writes two zero counts, 8 bytes, so the roots after it keep their place.
std::string ComposeRegistryTree(const RegistryRootEntries (&roots)[kRootCount]) {
    std::string tree;
    for (const RegistryRootEntries& root : roots) AppendKeyTree(tree, root.values, root.subkeys);
    return tree;
}

std::string WrapLayer(const std::string& content, uint8_t step, uint8_t base) {
    std::string layer(content.size() + corvel_format::kLayerTrailerBytes, '\0');
    corvel_wrap_layer(reinterpret_cast<const unsigned char*>(content.data()), content.size(), step, base,
                      reinterpret_cast<unsigned char*>(&layer[0]));
    return layer;
}

std::string WrapPayload(const std::string& script, uint8_t innerStep, uint8_t innerBase, uint8_t outerStep,
                        uint8_t outerBase) {
    // The inner layer's trailer is scrambled along with the script, so the layers must come off
    // outer first.
    return WrapLayer(WrapLayer(script, innerStep, innerBase), outerStep, outerBase);
}

std::string AttachPayload(const std::string& executable, const std::string& payload) {
    std::string result = executable;
    result += payload;
    // The payload starts where the executable ends, so its size is the offset: 0x1200 bytes give
    // 00 12 00 00.
    AppendLittleEndian32(result, static_cast<uint32_t>(executable.size()));
    return result;
}
