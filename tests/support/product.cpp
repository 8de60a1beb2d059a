#include "tests/support/product.h"

#include <gtest/gtest.h>

#include "info/format.h"
#include "tests/support/sandbox.h"
#include "tools/writer/corvel_writer.h"

namespace corvel_test {

namespace {

const char* const kRootNames[kRootCount] = {CORVEL_ROOT_CLASSES_ROOT, CORVEL_ROOT_CURRENT_USER,
                                            CORVEL_ROOT_LOCAL_MACHINE, CORVEL_ROOT_USERS};

// The information of one product, as an installer builds it through the C interface.
class WriterInfo {
public:
    WriterInfo() = default;
    WriterInfo(const WriterInfo&) = delete;
    WriterInfo& operator=(const WriterInfo&) = delete;
    ~WriterInfo() { corvel_info_free(info_); }

    // Every entry of contents, as an installer adds them; false at the first one refused.
    bool Add(const ScriptContents& contents) {
        if (corvel_info_create(&info_, contents.productName.c_str()) != CORVEL_OK) {
            ADD_FAILURE() << "the writer refused the product name \"" << contents.productName << "\"";
            return false;
        }
        if (!Took(corvel_set_pre_uninstall(info_, contents.preUninstallCode.c_str(), contents.preUninstallProgram.c_str())))
            return false;
        for (const std::string& path : contents.sharedFiles)
            if (!Took(corvel_add_shared_file(info_, path.c_str()))) return false;
        for (const BackupRecordEntry& b : contents.backups)
            if (!Took(corvel_add_backup(info_, b.backupPath.c_str(), b.targetPath.c_str(), b.fileVersionMS,
                                        b.fileVersionLS, b.writeTimeHigh, b.writeTimeLow)))
                return false;
        for (const std::string& path : contents.files)
            if (!Took(corvel_add_file(info_, path.c_str()))) return false;
        for (const std::string& path : contents.directories)
            if (!Took(corvel_add_directory(info_, path.c_str()))) return false;
        for (int root = 0; root < kRootCount; ++root)
            if (!AddTree(kRootNames[root], contents.roots[root].values, contents.roots[root].subkeys)) return false;
        return true;
    }

    corvel_info* Info() const { return info_; }

    bool Took(corvel_result result) {
        if (result == CORVEL_OK) return true;
        ADD_FAILURE() << "the writer refused: " << corvel_info_error(info_) << " (" << corvel_result_text(result) << ")";
        return false;
    }

private:
    // A key that the tree only passes through (flag 0, with something below it) is not listed
    // itself: what lies below it makes it, as an installer's keys make theirs.
    bool AddTree(const std::string& path, const std::vector<RegistryValueEntry>& values,
                 const std::vector<RegistryKeyEntry>& subkeys) {
        for (const RegistryValueEntry& value : values)
            if (!Took(corvel_add_value(info_, path.c_str(), value.name.c_str(), value.deleteFlag))) return false;
        for (const RegistryKeyEntry& key : subkeys) {
            std::string keyPath = path + "\\" + key.name;
            bool passedThrough = key.deleteFlag == 0 && !(key.values.empty() && key.subkeys.empty());
            if (!passedThrough && !Took(corvel_add_key(info_, keyPath.c_str(), key.deleteFlag))) return false;
            if (!AddTree(keyPath, key.values, key.subkeys)) return false;
        }
        return true;
    }

    corvel_info* info_ = nullptr;
};

}  // namespace

const std::string& BuiltUninstallerBytes() {
    // The first result is kept for the whole run, even an empty one after a failed read. The
    // writers below then return false.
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

// The contents as the stub of this build reads them.
ScriptContents ForStub(const ScriptContents& contents) {
    ScriptContents converted = contents;
    if (sizeof(void*) == 4) return converted;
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
    return converted;
}

}  // namespace

bool WriteProductUninstallerFrom(const std::string& stubPath, const std::string& path, const ScriptContents& contents,
                                 const LayerKeys& keys) {
    WriterInfo info;
    if (!info.Add(ForStub(contents))) return false;
    MakeDirectories(ParentOf(path));
    const corvel_layer_keys layerKeys = {keys.innerStep, keys.innerBase, keys.outerStep, keys.outerBase};
    return info.Took(corvel_write_uninstaller(info.Info(), stubPath.c_str(), path.c_str(), &layerKeys));
}

bool WriteProductUninstaller(const std::string& path, const ScriptContents& contents, const LayerKeys& keys) {
    return WriteProductUninstallerFrom(WinePathOfUnix(CORVEL_UNINSTALLER_UNIX_PATH), path, contents, keys);
}

std::string ComposedScript(const ScriptContents& contents) {
    WriterInfo info;
    unsigned char* bytes = nullptr;
    size_t length = 0;
    if (!info.Add(ForStub(contents)) || !info.Took(corvel_info_compose(info.Info(), &bytes, &length))) return "";
    std::string script(reinterpret_cast<const char*>(bytes), length);
    corvel_free(bytes);
    return script;
}

// A failed start is not reported here but leaves the returned object without a process.
ChildProcess RunUninstaller(const std::string& path, const std::string& arguments, const std::string& workingDirectory) {
    ChildProcess process;
    process.Start(path, arguments, workingDirectory);
    return process;
}

}  // namespace corvel_test
