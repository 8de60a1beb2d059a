/*
 * Walks a ScriptContents and hands each entry to the writer's C interface, keeping the first
 * result that is not CORVEL_OK. Both forms of BuildWriterInfo share AddAll: one starts from an
 * information it creates itself, the other from one that already holds the long lists. The caller
 * gets the information only when every entry was accepted.
 */
#include "tools/corvel_pack/info_builder.h"

#include "info/format.h"

namespace {

using corvel_format::kRootNames;

corvel_result AddValues(corvel_info* info, const std::string& keyPath, const std::vector<RegistryValueEntry>& values) {
    for (const RegistryValueEntry& value : values) {
        corvel_result result = corvel_add_value(info, keyPath.c_str(), value.name.c_str(), value.deleteFlag);
        if (result != CORVEL_OK) return result;
    }
    return CORVEL_OK;
}

// Depth first: a key is added before its values, and those before its subkeys, so a parent always
// precedes its children. Under the parent path R\A a subkey B is added as R\A\B.
corvel_result AddKeys(corvel_info* info, const std::string& parentPath, const std::vector<RegistryKeyEntry>& keys) {
    for (const RegistryKeyEntry& key : keys) {
        std::string path = parentPath + "\\" + key.name;
        corvel_result result = corvel_add_key(info, path.c_str(), key.deleteFlag);
        if (result == CORVEL_OK) result = AddValues(info, path, key.values);
        if (result == CORVEL_OK) result = AddKeys(info, path, key.subkeys);
        if (result != CORVEL_OK) return result;
    }
    return CORVEL_OK;
}

// Everything, or with listsAdded all but the shared files, files and directories.
corvel_result AddAll(corvel_info* info, const ScriptContents& contents, bool listsAdded) {
    corvel_result result = corvel_set_pre_uninstall(info, contents.preUninstallCode.c_str(),
                                                    contents.preUninstallProgram.c_str());
    const std::pair<corvel_list, size_t> counts[] = {{CORVEL_LIST_SHARED, contents.sharedFiles.size()},
                                                     {CORVEL_LIST_BACKUPS, contents.backups.size()},
                                                     {CORVEL_LIST_FILES, contents.files.size()},
                                                     {CORVEL_LIST_DIRECTORIES, contents.directories.size()}};
    // Room is reserved only for lists that are filled below; with listsAdded that is the backups
    // alone.
    for (const auto& [list, count] : counts)
        if (result == CORVEL_OK && (!listsAdded || list == CORVEL_LIST_BACKUPS)) result = corvel_info_reserve(info, list, count);
    // A named empty vector of the same const type lets each choice below yield a reference. A
    // temporary here would make the loops run over a copy of the list, and borrowed lines would
    // point into strings that are gone.
    const std::vector<std::string> none;
    for (const std::string& path : listsAdded ? none : contents.sharedFiles)
        if (result == CORVEL_OK) result = corvel_add_shared_file(info, path.c_str());
    for (const BackupRecordEntry& b : contents.backups)
        if (result == CORVEL_OK)
            result = corvel_add_backup(info, b.backupPath.c_str(), b.targetPath.c_str(), b.fileVersionMS,
                                       b.fileVersionLS, b.writeTimeHigh, b.writeTimeLow);
    for (const std::string& path : listsAdded ? none : contents.files)
        if (result == CORVEL_OK) result = corvel_add_file(info, path.c_str());
    for (const std::string& path : listsAdded ? none : contents.directories)
        if (result == CORVEL_OK) result = corvel_add_directory(info, path.c_str());
    // The root's name alone is the path of the values that stand directly in it; its keys are
    // built onto the same name.
    for (int root = 0; root < kRootCount && result == CORVEL_OK; ++root) {
        result = AddValues(info, kRootNames[root], contents.roots[root].values);
        if (result == CORVEL_OK) result = AddKeys(info, kRootNames[root], contents.roots[root].subkeys);
    }
    return result;
}

}  // namespace

corvel_result BuildWriterInfo(const ScriptContents& contents, corvel_info** info, std::string& error,
                              unsigned codePage, bool borrowLines) {
    corvel_result result = corvel_info_create(info, contents.productName.c_str());
    // No information exists yet that could hold a sentence, so the text comes from the result
    // code.
    if (result != CORVEL_OK) {
        error = std::string("productName: ") + corvel_result_text(result);
        return result;
    }
    // Both settings come before the first entry, so that all entries are added under them.
    corvel_info_set_code_page(*info, codePage);
    if (borrowLines) corvel_info_borrow_list_texts(*info);
    result = AddAll(*info, contents, false);
    if (result != CORVEL_OK) {
        // The sentence is copied out before the information it is asked from is freed.
        error = corvel_info_error(*info);
        corvel_info_free(*info);
        *info = nullptr;
    }
    return result;
}

// The product name and code page are not set here: lists must carry them already. Taking the
// handle by value means that a failure frees it on return, while release() passes ownership on
// only after the last entry is in.
corvel_result BuildWriterInfo(const ScriptContents& contents, InfoHandle lists, corvel_info** info, std::string& error) {
    *info = nullptr;
    corvel_result result = AddAll(lists.get(), contents, true);
    if (result != CORVEL_OK) {
        error = corvel_info_error(lists.get());
        return result;
    }
    *info = lists.release();
    return CORVEL_OK;
}
