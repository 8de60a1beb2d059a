/*
 * Surrounds a product with files, directories, keys and values that an uninstaller must leave
 * alone, and later reports each one that vanished or changed. Install derives them from the
 * product's own lists, choosing names that nearly match a listed one, so that removal by prefix,
 * by wrong length or by wildcard shows up. Every item goes through an Add function that creates it
 * and records what was written. ExpectUnchanged compares the system with those records, and
 * RemoveRegistryEntries uses the same records to clean up the registry part.
 */
#include "tests/support/sentinel.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace corvel_test {

namespace {

std::string Upper(std::string text) {
    // toupper is defined only for unsigned char values and EOF, so a negative char must be
    // converted first.
    for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}

bool SameName(const std::string& a, const std::string& b) { return Upper(a) == Upper(b); }

// True when path is base or lies below it (names compared as Windows does, ignoring case).
bool IsAtOrUnder(const std::string& path, const std::string& base) {
    if (path.size() < base.size() || !SameName(path.substr(0, base.size()), base)) return false;
    // A shared prefix is not enough: with base "C:\t\app" (8 characters), "C:\t\app2" has '2' at
    // index 8 and is outside, while "C:\t\app\x" has a backslash there.
    return path.size() == base.size() || path[base.size()] == '\\';
}

// Without a backslash, npos + 1 wraps to 0 and the whole text is the name.
std::string NameOf(const std::string& path) { return path.substr(path.find_last_of('\\') + 1); }

// Near misses of a name: a longer one in other letter case, a shorter one, one with a prefix.
std::vector<std::string> NearMisses(const std::string& name) {
    // "a.txt" gives "A.TXT.keep", "xa.txt" and "a.tx". A one-letter name has no shorter form, as
    // that would be empty.
    std::vector<std::string> misses = {Upper(name) + ".keep", "x" + name};
    if (name.size() > 1) misses.push_back(name.substr(0, name.size() - 1));
    return misses;
}

std::string SentinelBytes(const std::string& label) {
    std::string bytes = "sentinel " + label + "\r\n";
    // The explicit length keeps the leading zero byte, at which a plain C string would end. The
    // label above makes contents differ between files, so a swap is noticed too.
    bytes += std::string("\0\x01\xFF\r\n", 5);
    return bytes;
}

// The order must match the index order of ScriptContents::roots.
HKEY RootKey(int index) {
    static const HKEY roots[kRootCount] = {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS};
    return roots[index];
}

// contents points into the caller's ScriptContents, so a ListedKey is valid only while that tree
// stays unchanged.
struct ListedKey {
    HKEY root;
    std::string path;
    const RegistryKeyEntry* contents;
    bool removedWithAncestor;  // some key above it is flagged for deletion
};

void CollectKeys(HKEY root, const std::string& parent, const std::vector<RegistryKeyEntry>& keys, bool ancestorFlagged,
                 std::vector<ListedKey>& out) {
    for (const RegistryKeyEntry& key : keys) {
        std::string path = parent.empty() ? key.name : parent + "\\" + key.name;
        out.push_back(ListedKey{root, path, &key, ancestorFlagged});
        // A key's own flag affects only its descendants here. With V flagged in "Software\V\P", V
        // is recorded with removedWithAncestor false and P with true.
        CollectKeys(root, path, key.subkeys, ancestorFlagged || key.deleteFlag != 0, out);
    }
}

// Counts the parts of a key path: "Software\V\P" has two backslashes and depth 3.
size_t Depth(const std::string& keyPath) { return std::count(keyPath.begin(), keyPath.end(), '\\') + 1; }

}  // namespace

void Sentinels::AddFile(const std::string& path, const std::string& bytes, bool readOnly) {
    // Neighbouring names can share a near miss: "a.tx1" and "a.tx2" both give "a.tx". The first
    // one stands, so each path has one record.
    for (const std::string& existing : files_)
        if (SameName(existing, path)) return;
    if (IsReadOnly(path)) SetReadOnly(path, false);
    WriteFileBytes(path, bytes);
    // Set after writing, because WriteFileBytes clears the attribute.
    if (readOnly) SetReadOnly(path, true);
    files_.push_back(path);
    fileRecords_.push_back(FileSentinel{path, bytes, readOnly});
}

void Sentinels::AddDirectory(const std::string& path) {
    MakeDirectories(path);
    directories_.push_back(path);
}

void Sentinels::AddValue(HKEY root, const std::string& key, const std::string& name, const RegistryValue& value) {
    // Creates the key when it is missing, but records only the value.
    SetRawValue(root, key, name, value);
    values_.push_back(ValueSentinel{root, key, name, value});
}

void Sentinels::AddKey(HKEY root, const std::string& key) {
    // Wipes whatever is under this key, so callers must check first that it does not belong to
    // someone else.
    DeleteKeyTree(root, key);
    CreateKey(root, key);
    keys_.push_back(KeySentinel{root, key});
}

void Sentinels::Install(const Sandbox& sandbox, const ScriptContents& contents, const SentinelOptions& options) {
    const std::string& base = sandbox.Root();

    std::vector<std::string> listedFiles = contents.files;
    listedFiles.insert(listedFiles.end(), contents.sharedFiles.begin(), contents.sharedFiles.end());
    for (const BackupRecordEntry& backup : contents.backups) {
        // A backup touches two paths, and neither may be taken for a sentinel.
        listedFiles.push_back(backup.backupPath);
        listedFiles.push_back(backup.targetPath);
    }
    auto isListed = [&](const std::string& path) {
        for (const std::string& listed : listedFiles)
            if (SameName(listed, path)) return true;
        for (const std::string& listed : contents.directories)
            if (SameName(listed, path)) return true;
        return false;
    };
    auto insideListedDirectory = [&](const std::string& path) {
        for (const std::string& directory : contents.directories)
            if (IsAtOrUnder(path, directory)) return true;
        return false;
    };
    // Only where the test has already made the parent, inside the sandbox, and (unless asked
    // for) never where the sentinel would keep a listed directory from being removed.
    auto mayPlaceIn = [&](const std::string& directory) {
        return IsAtOrUnder(directory, base) && DirectoryExists(directory) && !insideListedDirectory(directory);
    };

    AddFile(sandbox.Path("sentinel.txt"), SentinelBytes("root"));
    AddFile(sandbox.Path("Sentinel-ReadOnly.txt"), SentinelBytes("read-only"), true);
    AddDirectory(sandbox.Path("sentinel-dir"));
    AddFile(sandbox.Path("sentinel-dir\\inner.bin"), SentinelBytes("inner"));

    for (const std::string& file : listedFiles) {
        std::string directory = ParentOf(file);
        if (!mayPlaceIn(directory)) continue;
        for (const std::string& miss : NearMisses(NameOf(file))) {
            std::string path = directory + "\\" + miss;
            // A near miss of one product file can be another product file, as with "a.txt" and
            // "a.tx", and must then be left to the product.
            if (!isListed(path)) AddFile(path, SentinelBytes(path));
        }
    }
    for (const std::string& listed : contents.directories) {
        std::string parent = ParentOf(listed);
        if (mayPlaceIn(parent)) {
            for (const std::string& miss : NearMisses(NameOf(listed))) {
                std::string path = parent + "\\" + miss;
                // Also skips a directory already made as the near miss of an earlier entry.
                if (isListed(path) || PathExists(path)) continue;
                AddDirectory(path);
                AddFile(path + "\\kept.txt", SentinelBytes(path));
            }
        }
        // This file keeps a listed directory from being empty, so the uninstaller must leave both
        // in place.
        if (options.insideListedDirectories && IsAtOrUnder(listed, base) && DirectoryExists(listed)) {
            std::string file = listed + "\\unlisted.keep";
            if (!isListed(file)) AddFile(file, SentinelBytes(file));
        }
    }

    std::string sentinelKey = sandbox.TestKey() + "\\Sentinel";
    AddKey(HKEY_CURRENT_USER, sentinelKey);
    // Count 8 covers the seven letters and the terminator; the empty name is the key's default
    // value.
    AddValue(HKEY_CURRENT_USER, sentinelKey, "", RegistryValue{REG_SZ, std::string("default\0", 8)});
    AddValue(HKEY_CURRENT_USER, sentinelKey, "Keep", RegistryValue{REG_BINARY, std::string("\0\x01\x02", 3)});

    std::vector<ListedKey> listedKeys;
    for (int i = 0; i < kRootCount; ++i) CollectKeys(RootKey(i), "", contents.roots[i].subkeys, false, listedKeys);
    auto isListedKey = [&](HKEY root, const std::string& path) {
        for (const ListedKey& key : listedKeys)
            if (key.root == root && SameName(key.path, path)) return true;
        return false;
    };
    for (const ListedKey& key : listedKeys) {
        // Whatever is placed in or beside this key would go with the flagged ancestor.
        if (key.removedWithAncestor) continue;
        // Siblings only below Software\<vendor>: never beside a key that the system owns.
        std::string parent = ParentOf(key.path);
        if (Depth(key.path) >= 3 && KeyExists(key.root, parent)) {
            for (const std::string& miss : NearMisses(NameOf(key.path))) {
                std::string path = parent + "\\" + miss;
                // AddKey would wipe an existing key. The shorter miss of test key "S.T1" is "S.T",
                // which may be another test's key.
                if (isListedKey(key.root, path) || KeyExists(key.root, path)) continue;
                AddKey(key.root, path);
                AddValue(key.root, path, "Kept", RegistryValue{REG_SZ, std::string("kept\0", 5)});
            }
        }
        // A flagged key is removed with its values, so extra values make sense only in a kept key
        // that exists.
        if (key.contents->deleteFlag != 0 || !KeyExists(key.root, key.path)) continue;
        for (const RegistryValueEntry& value : key.contents->values) {
            // The default value has no name to vary, so its misses come from the label:
            // "(DEFAULT).keep", "x(default)" and "(default".
            std::string label = value.name.empty() ? "(default)" : value.name;
            for (const std::string& miss : NearMisses(label)) {
                bool listed = false;
                for (const RegistryValueEntry& other : key.contents->values) listed = listed || SameName(other.name, miss);
                // Leaves values the test has set itself, and those already added when the same key
                // is listed twice.
                if (listed || ValueExists(key.root, key.path, miss)) continue;
                // Little-endian bytes of 42.
                AddValue(key.root, key.path, miss, RegistryValue{REG_DWORD, std::string("\x2A\0\0\0", 4)});
            }
        }
    }

    for (const std::string& shared : contents.sharedFiles) {
        // The shared-count key is common to the whole system, so only names below this sandbox are
        // used.
        if (!IsAtOrUnder(shared, base)) continue;
        for (const std::string& miss : {shared + ".keep", shared.substr(0, shared.size() - 1)}) {
            bool listed = false;
            for (const std::string& other : contents.sharedFiles) listed = listed || SameName(other, miss);
            if (!listed) AddValue(HKEY_LOCAL_MACHINE, kSharedDllsKey, miss, RegistryValue{REG_DWORD, std::string("\x07\0\0\0", 4)});
        }
    }
}

// Failures are not fatal, so one call reports every difference, and they carry the caller's file
// and line instead of a place in here. Only recorded items are looked at; new files or keys go
// unnoticed.
void Sentinels::ExpectUnchanged(const char* file, int line) const {
    for (const FileSentinel& sentinel : fileRecords_) {
        std::string bytes;
        if (!ReadFileBytes(sentinel.path, &bytes)) {
            ADD_FAILURE_AT(file, line) << "sentinel file missing: " << sentinel.path;
            // Without content there is nothing to compare, and the attribute check would only
            // repeat the failure.
            continue;
        }
        if (bytes != sentinel.bytes)
            ADD_FAILURE_AT(file, line) << "sentinel file changed: " << sentinel.path << " (" << bytes.size()
                                       << " bytes, " << sentinel.bytes.size() << " before)";
        if (IsReadOnly(sentinel.path) != sentinel.readOnly)
            ADD_FAILURE_AT(file, line) << "sentinel read-only attribute changed: " << sentinel.path;
    }
    for (const std::string& directory : directories_)
        if (!DirectoryExists(directory)) ADD_FAILURE_AT(file, line) << "sentinel directory missing: " << directory;
    for (const KeySentinel& key : keys_)
        if (!KeyExists(key.root, key.key))
            ADD_FAILURE_AT(file, line) << "sentinel key missing: " << RootName(key.root) << "\\" << key.key;
    for (const ValueSentinel& value : values_) {
        RegistryValue now;
        std::string label = std::string(RootName(value.root)) + "\\" + value.key + " value \"" + value.name + "\"";
        if (!ReadValue(value.root, value.key, value.name, &now)) {
            ADD_FAILURE_AT(file, line) << "sentinel value missing: " << label;
            continue;
        }
        // Equality covers type as well as bytes, so a value rewritten with the same data under
        // another type is reported.
        if (!(now == value.value)) ADD_FAILURE_AT(file, line) << "sentinel value changed: " << label;
    }
}

void Sentinels::RemoveRegistryEntries() const {
    // Values need their own pass because many sit in keys that are not sentinels, such as the
    // product's kept keys and the shared-count key, which must stay.
    for (const ValueSentinel& value : values_) DeleteValue(value.root, value.key, value.name);
    for (const KeySentinel& key : keys_) DeleteKeyTree(key.root, key.key);
}

}  // namespace corvel_test
