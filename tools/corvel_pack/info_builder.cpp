#include "tools/corvel_pack/info_builder.h"

#include "info/format.h"

namespace {

using corvel_format::kRootNames;

// Each step's refusal is noted, the first with its sentence, and the building goes on.
class Builder {
public:
    Builder(corvel_info* info, std::string& error) : info_(info), error_(error) {}

    void Step(corvel_result result) {
        if (result == CORVEL_OK || first_ != CORVEL_OK) return;
        first_ = result;
        error_ = corvel_info_error(info_);
    }
    void Refuse(corvel_result result, const std::string& sentence) {
        if (first_ != CORVEL_OK) return;
        first_ = result;
        error_ = sentence;
    }

    void AddLines(corvel_list list, const std::vector<std::string>& lines) {
        Step(corvel_info_reserve(info_, list, lines.size()));
        for (const std::string& line : lines) {
            if (line.find('\0') != std::string::npos) {
                Refuse(CORVEL_ERR_TEXT, "a line holds a NUL byte");
                continue;
            }
            Step(list == CORVEL_LIST_SHARED ? corvel_add_shared_file(info_, line.c_str())
                 : list == CORVEL_LIST_FILES ? corvel_add_file(info_, line.c_str())
                                             : corvel_add_directory(info_, line.c_str()));
        }
    }

    void AddValues(const std::string& keyPath, const std::vector<RegistryValueEntry>& values) {
        for (const RegistryValueEntry& value : values)
            Step(corvel_add_value(info_, keyPath.c_str(), value.name.c_str(), value.deleteFlag));
    }

    void AddKeys(const std::string& parentPath, const std::vector<RegistryKeyEntry>& keys) {
        for (const RegistryKeyEntry& key : keys) {
            std::string path = parentPath + "\\" + key.name;
            Step(corvel_add_key(info_, path.c_str(), key.deleteFlag));
            AddValues(path, key.values);
            AddKeys(path, key.subkeys);
        }
    }

    void AddAll(const ScriptContents& contents) {
        Step(corvel_set_pre_uninstall(info_, contents.preUninstallCode.c_str(), contents.preUninstallProgram.c_str()));
        AddLines(CORVEL_LIST_SHARED, contents.sharedFiles);
        Step(corvel_info_reserve(info_, CORVEL_LIST_BACKUPS, contents.backups.size()));
        for (const BackupRecordEntry& b : contents.backups)
            Step(corvel_add_backup(info_, b.backupPath.c_str(), b.targetPath.c_str(), b.fileVersionMS, b.fileVersionLS,
                                   b.writeTimeHigh, b.writeTimeLow));
        AddLines(CORVEL_LIST_FILES, contents.files);
        AddLines(CORVEL_LIST_DIRECTORIES, contents.directories);
        for (int root = 0; root < kRootCount; ++root) {
            AddValues(kRootNames[root], contents.roots[root].values);
            AddKeys(kRootNames[root], contents.roots[root].subkeys);
        }
    }

    corvel_result First() const { return first_; }

private:
    corvel_info* info_;
    std::string& error_;
    corvel_result first_ = CORVEL_OK;
};

}  // namespace

corvel_result BuildWriterInfo(const ScriptContents& contents, unsigned codePage, InfoHandle& info, std::string& error) {
    corvel_info* made = nullptr;
    corvel_result named = corvel_info_create(&made, contents.productName.c_str());
    // A product name that the writer refuses still leaves the lists to be read.
    if (named != CORVEL_OK && corvel_info_create(&made, "") != CORVEL_OK) {
        info.reset();
        error = std::string("productName: ") + corvel_result_text(named);
        return named;
    }
    info.reset(made);
    corvel_info_set_code_page(made, codePage);
    Builder builder(made, error);
    if (named != CORVEL_OK) builder.Refuse(named, std::string("productName: ") + corvel_result_text(named));
    builder.AddAll(contents);
    return builder.First();
}

corvel_result BuildWriterInfo(const ScriptContents& contents, corvel_info** info, std::string& error, unsigned codePage) {
    InfoHandle built;
    const corvel_result result = BuildWriterInfo(contents, codePage, built, error);
    *info = result == CORVEL_OK ? built.release() : nullptr;
    return result;
}
