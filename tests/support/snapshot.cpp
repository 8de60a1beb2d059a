/*
 * Walks the places a test run can change, turns them into maps of text and lists where two such
 * maps differ. TakeSnapshot fills one Snapshot from the sandbox's directory, its test key and the
 * SharedDLLs values below it, keyed through SnapshotKey so that two sandboxes line up, and
 * DifferencesOf compares two of them. AddFileTree and AddKeyTree do the like for places outside a
 * sandbox, adding to a map the caller owns, with full paths and no replacing of names;
 * PlaceDifferences compares those. Nothing is cached, so a state has to be captured before the run
 * that changes it.
 */
#include "tests/support/snapshot.h"

#include <set>
#include <sstream>

#include "tests/support/system_state.h"
#include "tests/support/text.h"

namespace corvel_test {

namespace {

// Normalised text of a registry value: its type and data.
std::string ValueText(DWORD type, const std::string& data, const std::string& name) {
    // A REG_DWORD of 2 gives "4:" and the bytes 02 00 00 00, so equal bytes under different types
    // still differ. The sandbox's name is replaced only where the data spells it in the same
    // letter case.
    return std::to_string(type) + ":" + ReplaceAll(data, name, "<name>");
}

// Here directory is the real path on disk, while relative is the same place seen from the sandbox,
// with the sandbox's name still unreplaced. The recursion passes on the raw names; only the stored
// text is normalised.
void CollectFiles(const std::string& directory, const std::string& relative, const Sandbox& box,
                  const std::set<std::string>& presenceOnly, Snapshot& out) {
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((directory + "\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        std::string name = entry.cFileName;
        if (name == "." || name == "..") continue;
        std::string path = directory + "\\" + name;
        std::string rel = ReplaceAll(relative.empty() ? name : relative + "\\" + name, box.Name(), "<name>");
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // The directory is recorded before its content is searched, so an empty one, or one
            // that cannot be listed, still has its entry.
            out.directories[SnapshotKey(box, rel)] = rel;
            CollectFiles(path, relative.empty() ? name : relative + "\\" + name, box, presenceOnly, out);
            continue;
        }
        Snapshot::File file;
        file.name = rel;
        file.readOnly = (entry.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
        // The lookup is by full path in upper case, as TakeSnapshot builds the set. A listed file
        // keeps empty bytes, so only its presence and read-only attribute are compared, provided
        // both snapshots list it.
        if (!presenceOnly.count(UpperAscii(path))) {
            std::string bytes;
            ReadFileBytes(path, &bytes);
            file.bytes = ReplaceAll(bytes, box.Name(), "<name>");
        }
        out.files[SnapshotKey(box, rel)] = file;
    } while (FindNextFileA(search, &entry));
    FindClose(search);
}

void CollectKeys(HKEY root, const std::string& path, const std::string& relative, const Sandbox& box, Snapshot& out) {
    HKEY key;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    // The entry is created before any value is read, so that a key without values is there too.
    // For the test key itself relative is empty, and so is its key in the map.
    std::map<std::string, std::string>& values = out.keys[SnapshotKey(box, relative)];
    for (DWORD index = 0;; ++index) {
        char name[16384];
        DWORD nameLength = sizeof name;
        DWORD type = 0, dataLength = 0;
        // The first call gives the size of the data, the second fills a buffer of that size.
        // nameLength goes in as the buffer size and comes back as the length of the name, so it
        // has to be set again in between.
        if (RegEnumValueA(key, index, name, &nameLength, nullptr, &type, nullptr, &dataLength) != ERROR_SUCCESS) break;
        std::string data(dataLength, '\0');
        nameLength = sizeof name;
        RegEnumValueA(key, index, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(&data[0]), &dataLength);
        data.resize(dataLength);
        values[UpperAscii(std::string(name, nameLength))] = ValueText(type, data, box.Name());
    }
    std::vector<std::string> subkeys;
    for (DWORD index = 0;; ++index) {
        char name[256];
        DWORD nameLength = sizeof name;
        if (RegEnumKeyExA(key, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        subkeys.push_back(std::string(name, nameLength));
    }
    // The subkey names are gathered first so that the handle can be closed before descending;
    // however deep the tree, one key is open at a time.
    RegCloseKey(key);
    for (const std::string& subkey : subkeys)
        CollectKeys(root, path + "\\" + subkey, relative.empty() ? subkey : relative + "\\" + subkey, box, out);
}

// Other processes add and delete SharedDLLs values all the time, and an enumeration by index
// skips a value whenever one before it goes: the names of several passes, and the candidates
// the caller knows, are each read on their own.
void CollectSharedCounts(const Sandbox& box, const std::vector<std::string>& candidates, Snapshot& out) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSharedDllsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    std::string prefix = UpperAscii(box.Root() + "\\");
    std::set<std::string> names(candidates.begin(), candidates.end());
    for (int pass = 0; pass < 3; ++pass) {
        for (DWORD index = 0;; ++index) {
            char name[16384];
            DWORD nameLength = sizeof name;
            LONG result = RegEnumValueA(key, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr);
            if (result != ERROR_SUCCESS && result != ERROR_MORE_DATA) break;
            names.insert(std::string(name, nameLength));
        }
    }
    for (const std::string& name : names) {
        std::string upper = UpperAscii(name);
        if (upper.compare(0, prefix.size(), prefix) != 0) continue;
        BYTE data[64];
        DWORD type = 0, dataLength = sizeof data;
        LONG result = RegQueryValueExA(key, name.c_str(), nullptr, &type, data, &dataLength);
        // A value gone since it was enumerated, or a candidate that was never there, is passed
        // over. One with more than 64 bytes of data is kept with its type alone.
        if (result != ERROR_SUCCESS && result != ERROR_MORE_DATA) continue;
        out.sharedCounts[SnapshotKey(box, upper.substr(prefix.size()))] =
            ValueText(type, std::string(reinterpret_cast<char*>(data), result == ERROR_SUCCESS ? dataLength : 0), box.Name());
    }
    RegCloseKey(key);
}

// describe turns an entry into the text that is both compared and printed, so what it leaves out
// is never a difference. The first loop finds missing and changed entries, the second the added
// ones.
template <typename Map, typename Describe>
void CompareMaps(const char* what, const Map& want, const Map& got, Describe describe, std::ostringstream& out) {
    for (const auto& entry : want) {
        auto found = got.find(entry.first);
        if (found == got.end())
            out << "- " << what << " " << entry.first << "\n";
        else if (describe(entry.second) != describe(found->second))
            out << "~ " << what << " " << entry.first << ": " << describe(entry.second) << " -> " << describe(found->second)
                << "\n";
    }
    for (const auto& entry : got)
        if (!want.count(entry.first)) out << "+ " << what << " " << entry.first << "\n";
}

}  // namespace

// Upper-casing comes before the replacement, so the sandbox's name is found in any letter case.
// With a sandbox named Box1, data\box1.log becomes DATA\<NAME>.LOG, and text already normalised by
// the collectors ends up under the same key.
std::string SnapshotKey(const Sandbox& box, const std::string& relative) {
    return ReplaceAll(UpperAscii(relative), UpperAscii(box.Name()), "<NAME>");
}

Snapshot TakeSnapshot(const Sandbox& box, const SnapshotOptions& options) {
    Snapshot snapshot;
    std::set<std::string> presenceOnly;
    // Apart from letter case, a path here must begin with the sandbox's root as Root() spells it,
    // since CollectFiles builds the paths it looks up from that.
    for (const std::string& path : options.presenceOnly) presenceOnly.insert(UpperAscii(path));
    CollectFiles(box.Root(), "", box, presenceOnly, snapshot);
    CollectKeys(HKEY_CURRENT_USER, box.TestKey(), "", box, snapshot);
    CollectSharedCounts(box, options.sharedCandidates, snapshot);
    return snapshot;
}

std::string DifferencesOf(const Snapshot& want, const Snapshot& got) {
    std::ostringstream out;
    // Bytes are printed in hexadecimal, so a changed file puts its whole old and new content on
    // the line. The name as found is not described, so a change of letter case alone does not
    // count.
    CompareMaps("file", want.files, got.files,
                [](const Snapshot::File& f) { return (f.readOnly ? std::string("read-only ") : std::string()) + Hex(f.bytes); },
                out);
    // The empty description makes presence the only thing compared.
    CompareMaps("directory", want.directories, got.directories, [](const std::string&) { return std::string(); }, out);
    for (const auto& key : want.keys) {
        auto found = got.keys.find(key.first);
        if (found == got.keys.end()) {
            // A missing key takes one line; its values are not listed as well.
            out << "- key " << key.first << "\n";
            continue;
        }
        CompareMaps(("value of " + key.first).c_str(), key.second, found->second, [](const std::string& v) { return Hex(v); },
                    out);
    }
    for (const auto& key : got.keys)
        if (!want.keys.count(key.first)) out << "+ key " << key.first << "\n";
    CompareMaps("shared count", want.sharedCounts, got.sharedCounts, [](const std::string& v) { return Hex(v); }, out);
    return out.str();
}

// Names in dir that begin with prefix, ignoring case.
std::vector<std::string> NamesIn(const std::string& dir, const std::string& prefix) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((dir + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        std::string name = found.cFileName;
        // A name shorter than the prefix compares unequal, and an empty prefix matches every name,
        // which is how AddFileTree lists a directory.
        if (name != "." && name != ".." && UpperAscii(name).compare(0, prefix.size(), UpperAscii(prefix)) == 0)
            names.push_back(name);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return names;
}

void AddFileTree(Places& places, const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    // A path that does not exist adds nothing, and a directory due for deletion is left out with
    // all that is below it.
    if (attributes == INVALID_FILE_ATTRIBUTES || IsPendingDeletion(path)) return;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        places["file:" + UpperAscii(path)] = ReadFileOrEmpty(path);
        return;
    }
    places["dir:" + UpperAscii(path)] = "";
    for (const std::string& name : NamesIn(path, "")) AddFileTree(places, path + "\\" + name);
}

void AddKeyTree(Places& places, HKEY root, const std::string& keyPath) {
    HKEY key;
    if (RegOpenKeyExA(root, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    // The root's name is part of the place, so the same path under two roots stays two entries.
    // Only the map's text is upper-cased; the recursion goes on with keyPath as given.
    std::string where = std::string(RootName(root)) + "\\" + UpperAscii(keyPath);
    places["key:" + where] = "";
    char name[512];
    BYTE data[4096];
    for (DWORD i = 0;; ++i) {
        DWORD nameLength = sizeof name, type = 0, size = sizeof data;
        if (RegEnumValueA(key, i, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
        places["value:" + where + "\\" + UpperAscii(name)] =
            std::to_string(type) + ":" + std::string(reinterpret_cast<char*>(data), size);
    }
    std::vector<std::string> subkeys;
    for (DWORD i = 0;; ++i) {
        DWORD nameLength = sizeof name;
        if (RegEnumKeyExA(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        subkeys.push_back(name);
    }
    RegCloseKey(key);
    for (const std::string& subkey : subkeys) AddKeyTree(places, root, keyPath + "\\" + subkey);
}

// A changed place is named without its old and new content, unlike in DifferencesOf.
std::string PlaceDifferences(const Places& want, const Places& got) {
    std::string lines;
    for (const auto& [place, content] : want) {
        auto it = got.find(place);
        if (it == got.end()) lines += "- " + place + "\n";
        else if (it->second != content) lines += "~ " + place + "\n";
    }
    for (const auto& [place, content] : got)
        if (!want.count(place)) lines += "+ " + place + "\n";
    return lines;
}

}  // namespace corvel_test
