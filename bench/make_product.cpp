// corvel-bench-product: writes one benchmark product and everything each contender needs to
// remove it.
//
//   corvel-bench-product product N DIR [UNINSTALLER]
//       a product of N files in nested directories under C:\CorvelBench with N/10 registry
//       entries under HKCU\Software\CorvelBench, as:
//         DIR/tree/CorvelBench/...   the installed files, to be copied under drive_c
//         DIR/product.reg            the registry entries (UTF-16, for regedit /s)
//         DIR/limit.ops              the platform calls that remove it (corvel-bench-limit)
//         DIR/locked.txt             every tenth file, for corvel-bench-locker
//         DIR/nsis.nsi               an NSIS installer whose only work is to write the peer
//                                    uninstaller for the product beside itself
//         DIR/corvel-uninstall.exe   UNINSTALLER with the product's payload, when given
//         DIR/summary.txt            counts and sizes, "name value" lines
//   corvel-bench-product startup BYTES DIR UNINSTALLER
//       UNINSTALLER with a payload of about BYTES whose file list names files that do not exist
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/writer/payload_writer.h"

namespace fs = std::filesystem;

namespace {

const char kRootDirectory[] = "C:\\CorvelBench";
// The path must stay "Software\" plus the root key's name: product.reg and nsis.nsi use it whole,
// while limit.ops and the script open Software and then root.name.
const char kKeyPath[] = "Software\\CorvelBench";
constexpr unsigned kFilesPerDirectory = 20;
constexpr unsigned kDirectoriesPerParent = 50;
constexpr unsigned kFilesPerKey = 20;
constexpr unsigned kKeysPerGroup = 25;
constexpr uint8_t kInnerStep = 0x3B, kInnerBase = 0xA5, kOuterStep = 0x71, kOuterBase = 0x0E;

std::string Numbered(const char* prefix, unsigned number, int width) {
    char text[32];
    snprintf(text, sizeof text, "%s%0*u", prefix, width, number);
    return text;
}

// The one description of the product. The tree, the .reg file, the ops list, the NSIS script and
// the payload are all derived from it, so each contender has the same things to remove.
struct Product {
    std::vector<std::string> files;        // relative to kRootDirectory
    std::vector<std::string> directories;  // relative, children before parents; "" is the root
    struct Key {
        std::string name;
        std::vector<Key> subkeys;
        std::vector<std::string> values;
    };
    Key root;  // HKCU\Software\CorvelBench
    unsigned keyCount = 0, valueCount = 0;
};

// Files in leaf directories of kFilesPerDirectory, leaves grouped under parents; one registry
// key with one value for every twenty files, so that keys and values make a tenth of the files.
Product MakeProduct(unsigned fileCount) {
    Product product;
    // Both divisions round up, so a partly filled directory is counted: 1050 files need 53 leaves
    // and 2 parents. No files give no leaves and no parents, just the root.
    unsigned leaves = (fileCount + kFilesPerDirectory - 1) / kFilesPerDirectory;
    unsigned parents = (leaves + kDirectoriesPerParent - 1) / kDirectoriesPerParent;
    for (unsigned i = 0; i < fileCount; ++i) {
        unsigned leaf = i / kFilesPerDirectory;
        product.files.push_back(Numbered("p", leaf / kDirectoriesPerParent, 3) + "\\" +
                                Numbered("q", leaf % kDirectoriesPerParent, 2) + "\\" + Numbered("file", i, 5) + ".dat");
    }
    // Leaves, then parents, then the root: the removers take this list as it stands, and Windows
    // refuses to remove a directory that is not empty.
    for (unsigned leaf = 0; leaf < leaves; ++leaf)
        product.directories.push_back(Numbered("p", leaf / kDirectoriesPerParent, 3) + "\\" +
                                      Numbered("q", leaf % kDirectoriesPerParent, 2));
    for (unsigned p = 0; p < parents; ++p) product.directories.push_back(Numbered("p", p, 3));
    product.directories.push_back("");

    product.root.name = "CorvelBench";
    product.root.values = {"Version"};
    // Unlike the leaves this rounds down, but never below one: 1050 files give 52 keys and 7 files
    // give one, so the registry part is never missing.
    unsigned leafKeys = fileCount / kFilesPerKey ? fileCount / kFilesPerKey : 1;
    for (unsigned k = 0; k < leafKeys; ++k) {
        if (k % kKeysPerGroup == 0) product.root.subkeys.push_back({Numbered("G", k / kKeysPerGroup, 3), {}, {}});
        product.root.subkeys.back().subkeys.push_back({Numbered("K", k, 5), {}, {"InstallPath"}});
    }
    // Counts the root, the groups and the leaf keys, but not Software, which stays. With 1050
    // files that is 1 + 3 + 52 = 56 keys and 53 values, 109 entries or about a tenth of the files.
    product.keyCount = 1 + unsigned(product.root.subkeys.size()) + leafKeys;
    product.valueCount = 1 + leafKeys;
    return product;
}

std::string WindowsPath(const std::string& relative) {
    return relative.empty() ? kRootDirectory : std::string(kRootDirectory) + "\\" + relative;
}

std::string UnixRelative(std::string relative) {
    for (char& c : relative)
        if (c == '\\') c = '/';
    return relative;
}

bool WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(out);
}

bool ReadFile(const fs::path& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

void WriteTree(const Product& product, const fs::path& out) {
    fs::path root = out / "tree" / "CorvelBench";
    // Clears the tree of an earlier run first, or files of a larger product would be left among
    // those of a smaller one.
    fs::remove_all(out / "tree");
    for (const std::string& directory : product.directories) fs::create_directories(root / UnixRelative(directory));
    std::string content;
    for (size_t i = 0; i < product.files.size(); ++i) {
        // Sizes from 200 bytes to a few KB, as small program files and resources are.
        content.assign(200 + (i * 997) % 3800, char('a' + i % 26));
        WriteFile(root / UnixRelative(product.files[i]), content);
    }
}

// Writes the little-endian byte order mark and then a zero after each character, so A becomes 41
// 00. This is right only for ASCII, which is all that the registry text holds.
std::string Utf16(const std::string& ascii) {
    std::string wide = "\xFF\xFE";
    for (char c : ascii) {
        wide += c;
        wide += '\0';
    }
    return wide;
}

void AppendRegKeys(std::string& reg, const std::string& path, const Product::Key& key) {
    reg += "[HKEY_CURRENT_USER\\" + path + "]\r\n";
    // A .reg file needs backslashes in string data doubled; the four in this literal are two in
    // the file and one in the imported value.
    for (const std::string& value : key.values) reg += "\"" + value + "\"=\"C:\\\\CorvelBench\"\r\n";
    reg += "\r\n";
    for (const Product::Key& subkey : key.subkeys) AppendRegKeys(reg, path + "\\" + subkey.name, subkey);
}

// The check pass opens every key in tree order and closes it after its subtree; the removal pass
// deletes a key's values, then its subkeys, then the key itself from its parent.
void AppendCheckOps(std::string& ops, const Product::Key& key) {
    ops += 'o' + key.name + '\0';
    for (const Product::Key& subkey : key.subkeys) AppendCheckOps(ops, subkey);
    // The std::string is needed: "c" + '\0' would be pointer arithmetic and append no NUL, and the
    // reader would take the next record for this one's name. In the lines that add key.name the
    // string operand already does this.
    ops += std::string("c") + '\0';
}

void AppendRemovalOps(std::string& ops, const Product::Key& key) {
    ops += 'O' + key.name + '\0';
    for (const std::string& value : key.values) ops += 'V' + value + '\0';
    for (const Product::Key& subkey : key.subkeys) AppendRemovalOps(ops, subkey);
    // X both closes the key and deletes it from its parent, so no c or K follows. The parent is
    // still open here because its own X comes after those of all its subkeys.
    ops += 'X' + key.name + '\0';
}

std::string LimitOps(const Product& product) {
    std::string ops;
    ops += std::string("oSoftware") + '\0';
    AppendCheckOps(ops, product.root);
    ops += std::string("c") + '\0';
    for (const std::string& file : product.files) ops += 'F' + WindowsPath(file) + '\0';
    // Comes before the directories because Windows does not remove a process's current directory.
    ops += std::string("C") + '\0';
    for (const std::string& directory : product.directories) ops += 'D' + WindowsPath(directory) + '\0';
    ops += std::string("OSoftware") + '\0';
    AppendRemovalOps(ops, product.root);
    ops += std::string("K") + '\0';
    return ops;
}

void AppendNsisRegistry(std::string& nsi, const std::string& path, const Product::Key& key) {
    for (const std::string& value : key.values) nsi += "  DeleteRegValue HKCU \"" + path + "\" \"" + value + "\"\n";
    for (const Product::Key& subkey : key.subkeys) AppendNsisRegistry(nsi, path + "\\" + subkey.name, subkey);
    // With /ifempty a key that still has subkeys is kept, so the subkeys' lines must come first,
    // as they do through the recursion above.
    nsi += "  DeleteRegKey /ifempty HKCU \"" + path + "\"\n";
}

// One instruction is written per file, directory, value and key, with no loop or wildcard in the
// script. The names hold no quotes or dollar signs, so they go between the quotes unescaped.
std::string NsisScript(const Product& product) {
    std::string nsi =
        "; The peer uninstaller: running this installer writes nsis-uninstall.exe beside it.\n"
        "Name \"Corvel Bench\"\n"
        "OutFile \"nsis-writer.exe\"\n"
        "RequestExecutionLevel user\n"
        "SilentInstall silent\n"
        "InstallDir \"C:\\CorvelBench\"\n"
        "Section \"-writer\"\n"
        "  WriteUninstaller \"$EXEDIR\\nsis-uninstall.exe\"\n"
        "SectionEnd\n"
        "Section \"Uninstall\"\n";
    for (const std::string& file : product.files) nsi += "  Delete \"" + WindowsPath(file) + "\"\n";
    for (const std::string& directory : product.directories) nsi += "  RMDir \"" + WindowsPath(directory) + "\"\n";
    AppendNsisRegistry(nsi, kKeyPath, product.root);
    nsi += "SectionEnd\n";
    return nsi;
}

RegistryKeyEntry ToEntry(const Product::Key& key) {
    // The 1 marks the key, and each value below, for removal; ProductScript gives Software 0 so
    // that it stays.
    RegistryKeyEntry entry{1, key.name, {}, {}};
    for (const std::string& value : key.values) entry.values.push_back({value, 1});
    for (const Product::Key& subkey : key.subkeys) entry.subkeys.push_back(ToEntry(subkey));
    return entry;
}

ScriptContents ProductScript(const Product& product) {
    ScriptContents contents;
    contents.productName = "Corvel Bench";
    for (const std::string& file : product.files) contents.files.push_back(WindowsPath(file));
    for (const std::string& directory : product.directories) contents.directories.push_back(WindowsPath(directory));
    contents.roots[kCurrentUser].subkeys.push_back({0, "Software", {}, {ToEntry(product.root)}});
    return contents;
}

bool WriteUninstaller(const fs::path& executable, const std::string& script, const fs::path& out, FILE* summary) {
    std::string built;
    if (!ReadFile(executable, built)) {
        fprintf(stderr, "cannot read %s\n", executable.c_str());
        return false;
    }
    std::string payload = WrapPayload(script, kInnerStep, kInnerBase, kOuterStep, kOuterBase);
    fprintf(summary, "script_bytes %zu\npayload_bytes %zu\nexecutable_bytes %zu\n", script.size(), payload.size(),
            built.size());
    return WriteFile(out / "corvel-uninstall.exe", AttachPayload(built, payload));
}

int MakeBenchProduct(unsigned fileCount, const fs::path& out, const char* uninstaller) {
    Product product = MakeProduct(fileCount);
    fs::create_directories(out);
    WriteTree(product, out);

    std::string reg = "Windows Registry Editor Version 5.00\r\n\r\n";
    AppendRegKeys(reg, kKeyPath, product.root);
    std::string locked;
    // Takes files 0, 10, 20 and so on, which is a rounded-up tenth: 1050 files give 105 and 7 give
    // 1. The summary's (size + 9) / 10 must be changed with this step.
    for (size_t i = 0; i < product.files.size(); i += 10) locked += WindowsPath(product.files[i]) + "\r\n";
    if (!WriteFile(out / "product.reg", Utf16(reg)) || !WriteFile(out / "limit.ops", LimitOps(product)) ||
        !WriteFile(out / "locked.txt", locked) || !WriteFile(out / "nsis.nsi", NsisScript(product)))
        return 1;

    FILE* summary = fopen((out / "summary.txt").c_str(), "w");
    if (!summary) return 1;
    fprintf(summary, "files %zu\ndirectories %zu\nkeys %u\nvalues %u\nlocked %zu\n", product.files.size(),
            product.directories.size(), product.keyCount, product.valueCount, (product.files.size() + 9) / 10);
    // No uninstaller counts as success, and the script is then not even composed. The summary is
    // still open because WriteUninstaller adds its sizes to it.
    bool written = !uninstaller || WriteUninstaller(uninstaller, ComposeScript(ProductScript(product)), out, summary);
    fclose(summary);
    return written ? 0 : 1;
}

int MakeStartupProduct(size_t payloadBytes, const fs::path& out, const char* uninstaller) {
    ScriptContents contents;
    contents.productName = "Corvel Bench Startup";
    size_t scriptBytes = ComposeScript(contents).size() + 20;
    // Estimates the script's size as it grows instead of composing it anew for every file. A path
    // here has 37 characters and its line end 2, so 39 000 bytes of room take 1000 files. A target
    // below the starting size gives no files.
    for (unsigned i = 0; scriptBytes < payloadBytes; ++i) {
        contents.files.push_back("C:\\CorvelBench\\absent\\" + Numbered("file", i, 7) + ".dat");
        scriptBytes += contents.files.back().size() + 2;
    }
    fs::create_directories(out);
    FILE* summary = fopen((out / "summary.txt").c_str(), "w");
    if (!summary) return 1;
    bool written = WriteUninstaller(uninstaller, ComposeScript(contents), out, summary);
    fclose(summary);
    return written ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    // A count that is not a number reads as 0 and gives a product of the root directory with its
    // few registry entries. Without the fifth argument the uninstaller is null and that step is
    // skipped.
    if (mode == "product" && (argc == 4 || argc == 5))
        return MakeBenchProduct(unsigned(strtoul(argv[2], nullptr, 10)), argv[3], argc == 5 ? argv[4] : nullptr);
    if (mode == "startup" && argc == 5) return MakeStartupProduct(strtoull(argv[2], nullptr, 10), argv[3], argv[4]);
    fprintf(stderr,
            "usage: corvel-bench-product product N DIR [UNINSTALLER]\n"
            "       corvel-bench-product startup BYTES DIR UNINSTALLER\n");
    return 2;
}
