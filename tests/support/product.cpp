#include "tests/support/product.h"

#include "tests/support/sandbox.h"

namespace corvel_test {

const char kUninstallerCaption[] = "Corvel Uninstaller";

const std::string& BuiltUninstallerBytes() {
    static const std::string bytes = ReadFileOrEmpty(WinePathOfUnix(CORVEL_UNINSTALLER_UNIX_PATH));
    return bytes;
}

bool WriteUninstallerWithTail(const std::string& path, const std::string& tail) {
    const std::string& executable = BuiltUninstallerBytes();
    return !executable.empty() && WriteFileBytes(path, executable + tail);
}

bool WriteUninstallerWithPayload(const std::string& path, const std::string& payload) {
    const std::string& executable = BuiltUninstallerBytes();
    return !executable.empty() && WriteFileBytes(path, AttachPayload(executable, payload));
}

bool WriteUninstallerWithScript(const std::string& path, const std::string& script, const LayerKeys& keys) {
    return WriteUninstallerWithPayload(
        path, WrapPayload(script, keys.innerStep, keys.innerBase, keys.outerStep, keys.outerBase));
}

namespace {

// The tests name things in their own ANSI code page. The 64-bit stub runs in UTF-8, so the 64-bit
// build's products are written as a 64-bit installer writes them: every text in UTF-8.
std::string ForStub(const std::string& text) {
    if (sizeof(void*) == 4 || text.empty()) return text;
    int units = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], units);
    int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, &utf8[0], bytes, nullptr, nullptr);
    return utf8;
}

void ConvertForStub(std::vector<std::string>& texts) {
    for (std::string& text : texts) text = ForStub(text);
}

void ConvertForStub(std::vector<RegistryValueEntry>& values, std::vector<RegistryKeyEntry>& keys) {
    for (RegistryValueEntry& value : values) value.name = ForStub(value.name);
    for (RegistryKeyEntry& key : keys) {
        key.name = ForStub(key.name);
        ConvertForStub(key.values, key.subkeys);
    }
}

}  // namespace

bool WriteProductUninstaller(const std::string& path, const ScriptContents& contents, const LayerKeys& keys) {
    if (sizeof(void*) == 4) return WriteUninstallerWithScript(path, ComposeScript(contents), keys);
    ScriptContents converted = contents;
    converted.productName = ForStub(converted.productName);
    converted.preUninstallCode = ForStub(converted.preUninstallCode);
    converted.preUninstallProgram = ForStub(converted.preUninstallProgram);
    ConvertForStub(converted.sharedFiles);
    ConvertForStub(converted.files);
    ConvertForStub(converted.directories);
    for (BackupRecordEntry& backup : converted.backups) {
        backup.backupPath = ForStub(backup.backupPath);
        backup.targetPath = ForStub(backup.targetPath);
    }
    for (RegistryRootEntries& root : converted.roots) ConvertForStub(root.values, root.subkeys);
    return WriteUninstallerWithScript(path, ComposeScript(converted), keys);
}

ChildProcess RunUninstaller(const std::string& path, const std::string& arguments, const std::string& workingDirectory) {
    ChildProcess process;
    process.Start(path, arguments, workingDirectory);
    return process;
}

}  // namespace corvel_test
