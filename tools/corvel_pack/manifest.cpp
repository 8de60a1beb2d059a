#include "tools/corvel_pack/manifest.h"

#include <stdint.h>

#include <map>

#include <nlohmann/json.hpp>

#include "info/format.h"
#include "tools/corvel_pack/ansi_text.h"
#include "tools/corvel_pack/placeholders.h"

using nlohmann::json;

namespace {

const size_t kMaxKeyDepth = corvel_format::kMaxKeyDepth;

struct RootName {
    const char* longName;
    const char* shortName;
    RegistryRootIndex index;
};

const RootName kRootNames[] = {
    {CORVEL_ROOT_CLASSES_ROOT, "HKCR", kClassesRoot},
    {CORVEL_ROOT_CURRENT_USER, "HKCU", kCurrentUser},
    {CORVEL_ROOT_LOCAL_MACHINE, "HKLM", kLocalMachine},
    {CORVEL_ROOT_USERS, "HKU", kUsers},
};

// What a string field may hold besides its bytes.
enum TextRule {
    kLineText,     // a list line: no NUL, no CR LF, and it ends in the writer's CR LF
    kHeaderText,   // a header field: no NUL (it separates the fields), no CR LF
    kProgramText,  // the header's last field: like a header field, and it ends the line
    kNameText,     // a registry name: no NUL (it ends the name)
    kRecordPath,   // a backup record's path: no NUL, no CR LF, no TAB (it separates the fields)
    kKeyText,      // a registry key path: like a name
};

// Paths, the program and key paths hold placeholders; the product's name and value names do not.
bool TakesPlaceholders(TextRule rule) { return rule != kHeaderText && rule != kNameText; }

bool EqualsIgnoringAsciiCase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return i == a.size() && !b[i];
}

bool EndsWith(const std::string& text, const char* suffix) {
    std::string s(suffix);
    return text.size() >= s.size() && text.compare(text.size() - s.size(), s.size(), s) == 0;
}

class ManifestReader {
public:
    ManifestReader(const PlaceholderValues& placeholders, std::string& error)
        : placeholders_(placeholders), error_(error) {}

    bool Read(const json& root, ScriptContents& contents);

private:
    bool Fail(const std::string& field, const std::string& what) {
        error_ = "manifest: " + field + ": " + what;
        return false;
    }
    bool CheckKeys(const json& object, const std::string& field, std::initializer_list<const char*> known);
    bool ReadText(const json& value, const std::string& field, TextRule rule, std::string& out);
    bool ReadOptionalText(const json& object, const char* key, const std::string& field, TextRule rule,
                          std::string& out);
    bool ReadLines(const json& object, const char* key, std::vector<std::string>& out);
    bool ReadNumber(const json& value, const std::string& field, uint32_t& out);
    bool ReadFlag(const json& value, const std::string& field, uint32_t& out);
    bool ReadBackup(const json& value, const std::string& field, BackupRecordEntry& out);
    bool ReadVersion(const json& value, const std::string& field, uint32_t& ms, uint32_t& ls);
    bool ReadNumberPair(const json& object, const std::string& field, const char* pairKey, const char* highKey,
                        const char* lowKey, uint32_t& high, uint32_t& low);
    bool ReadRegistryEntry(const json& value, const std::string& field, ScriptContents& contents);
    bool ReadValues(const json& values, const std::string& field, std::vector<RegistryValueEntry>& out);

    const PlaceholderValues& placeholders_;
    std::string& error_;
    // Keys that an entry names, by root and path (names joined by NUL, which no name holds): their
    // delete flag and the entry that first named them.
    std::map<std::string, std::pair<uint32_t, std::string>> listedKeys_;
};

bool ManifestReader::CheckKeys(const json& object, const std::string& field,
                               std::initializer_list<const char*> known) {
    for (auto it = object.begin(); it != object.end(); ++it) {
        bool found = false;
        for (const char* k : known) found = found || it.key() == k;
        if (!found) return Fail(field.empty() ? it.key() : field + "." + it.key(), "unknown field");
    }
    return true;
}

bool ManifestReader::ReadText(const json& value, const std::string& field, TextRule rule, std::string& out) {
    if (!value.is_string()) return Fail(field, "expected a string");
    unsigned long badCodePoint = 0;
    if (!Utf8ToAnsi(value.get<std::string>(), out, &badCodePoint)) {
        char code[16];
        snprintf(code, sizeof code, "U+%04lX", badCodePoint);
        return Fail(field, std::string("character ") + code +
                               " has no Windows-1252 byte (give bytes 0x80-0x9F as \\u0080-\\u009f)");
    }
    if (TakesPlaceholders(rule)) {
        std::string expanded, problem;
        if (!ExpandPlaceholders(out, placeholders_, expanded, problem)) return Fail(field, problem);
        out.swap(expanded);
    }
    if (rule == kKeyText) rule = kNameText;
    if (out.find('\0') != std::string::npos)
        return Fail(field, rule == kNameText ? "contains a NUL byte, which would end the name"
                           : rule == kHeaderText || rule == kProgramText
                               ? "contains a NUL byte, which separates the header line's fields"
                               : "contains a NUL byte, which would end the line for the uninstaller");
    if (rule != kNameText && out.find("\r\n") != std::string::npos)
        return Fail(field, "contains CR LF, which would end the line");
    if (rule == kRecordPath && out.find('\t') != std::string::npos)
        return Fail(field, "contains a TAB, which separates the record's fields");
    if (rule == kLineText || rule == kProgramText) {
        // The writer ends the line with CR LF, and the reader finds its sections by "Name:" CR LF.
        for (const char* name : corvel_format::kSectionNames)
            if (EndsWith(out, name))
                return Fail(field, std::string("ends with \"") + name +
                                       "\", which the uninstaller would take for a section header");
    }
    return true;
}

bool ManifestReader::ReadOptionalText(const json& object, const char* key, const std::string& field,
                                      TextRule rule, std::string& out) {
    out.clear();
    auto it = object.find(key);
    return it == object.end() || ReadText(*it, field, rule, out);
}

bool ManifestReader::ReadLines(const json& object, const char* key, std::vector<std::string>& out) {
    auto it = object.find(key);
    if (it == object.end()) return true;
    if (!it->is_array()) return Fail(key, "expected an array of strings");
    for (size_t i = 0; i < it->size(); ++i) {
        std::string line;
        if (!ReadText((*it)[i], std::string(key) + "[" + std::to_string(i) + "]", kLineText, line)) return false;
        out.push_back(line);
    }
    return true;
}

bool ManifestReader::ReadNumber(const json& value, const std::string& field, uint32_t& out) {
    if (!value.is_number_integer() || (value.is_number_unsigned() ? value.get<uint64_t>() > 0xFFFFFFFFu
                                                                   : value.get<int64_t>() < 0 ||
                                                                         value.get<int64_t>() > 0xFFFFFFFF))
        return Fail(field, "expected a whole number from 0 to 4294967295");
    out = static_cast<uint32_t>(value.get<uint64_t>());
    return true;
}

bool ManifestReader::ReadFlag(const json& value, const std::string& field, uint32_t& out) {
    if (value.is_boolean()) {
        out = value.get<bool>() ? 1 : 0;
        return true;
    }
    if (!value.is_number_integer()) return Fail(field, "expected true, false or a whole number");
    return ReadNumber(value, field, out);
}

bool ManifestReader::ReadVersion(const json& value, const std::string& field, uint32_t& ms, uint32_t& ls) {
    const char* what = "expected four numbers from 0 to 65535 separated by dots, such as \"1.2.3.4\"";
    if (!value.is_string()) return Fail(field, what);
    const std::string text = value.get<std::string>();
    uint32_t parts[4];
    size_t start = 0;
    for (int k = 0; k < 4; ++k) {
        size_t end = k < 3 ? text.find('.', start) : text.size();
        if (end == std::string::npos || end == start || end - start > 5) return Fail(field, what);
        uint32_t part = 0;
        for (size_t i = start; i < end; ++i) {
            if (text[i] < '0' || text[i] > '9') return Fail(field, what);
            part = part * 10 + static_cast<uint32_t>(text[i] - '0');
        }
        if (part > 0xFFFF) return Fail(field, what);
        parts[k] = part;
        start = end + 1;
    }
    ms = (parts[0] << 16) | parts[1];
    ls = (parts[2] << 16) | parts[3];
    return true;
}

// Either pairKey: [high, low], or highKey and lowKey as two numbers.
bool ManifestReader::ReadNumberPair(const json& object, const std::string& field, const char* pairKey,
                                    const char* highKey, const char* lowKey, uint32_t& high, uint32_t& low) {
    auto pair = object.find(pairKey);
    bool hasHigh = object.contains(highKey), hasLow = object.contains(lowKey);
    if (pair != object.end()) {
        if (hasHigh || hasLow)
            return Fail(field + "." + pairKey, std::string("give either ") + pairKey + " or " + highKey + " and " +
                                                   lowKey + ", not both");
        if (!pair->is_array() || pair->size() != 2)
            return Fail(field + "." + pairKey, "expected two numbers [high, low]");
        return ReadNumber((*pair)[0], field + "." + pairKey + "[0]", high) &&
               ReadNumber((*pair)[1], field + "." + pairKey + "[1]", low);
    }
    if (!hasHigh && !hasLow) return Fail(field, std::string("missing ") + pairKey);
    if (!hasHigh) return Fail(field, std::string("missing ") + highKey);
    if (!hasLow) return Fail(field, std::string("missing ") + lowKey);
    return ReadNumber(object.at(highKey), field + "." + highKey, high) &&
           ReadNumber(object.at(lowKey), field + "." + lowKey, low);
}

bool ManifestReader::ReadBackup(const json& value, const std::string& field, BackupRecordEntry& out) {
    if (!value.is_object()) return Fail(field, "expected an object");
    if (!CheckKeys(value, field,
                   {"backupPath", "targetPath", "fileVersion", "fileVersionMS", "fileVersionLS", "writeTime",
                    "writeTimeHigh", "writeTimeLow"}))
        return false;
    if (!value.contains("backupPath")) return Fail(field, "missing backupPath");
    if (!value.contains("targetPath")) return Fail(field, "missing targetPath");
    if (!ReadText(value["backupPath"], field + ".backupPath", kRecordPath, out.backupPath) ||
        !ReadText(value["targetPath"], field + ".targetPath", kRecordPath, out.targetPath))
        return false;
    if (value.contains("fileVersion")) {
        if (value.contains("fileVersionMS") || value.contains("fileVersionLS"))
            return Fail(field + ".fileVersion", "give either fileVersion or fileVersionMS and fileVersionLS, not both");
        if (!ReadVersion(value["fileVersion"], field + ".fileVersion", out.fileVersionMS, out.fileVersionLS))
            return false;
    } else if (value.contains("fileVersionMS") || value.contains("fileVersionLS")) {
        if (!ReadNumberPair(value, field, "fileVersion", "fileVersionMS", "fileVersionLS", out.fileVersionMS,
                            out.fileVersionLS))
            return false;
    } else {
        return Fail(field, "missing fileVersion");
    }
    return ReadNumberPair(value, field, "writeTime", "writeTimeHigh", "writeTimeLow", out.writeTimeHigh,
                          out.writeTimeLow);
}

bool ManifestReader::ReadValues(const json& values, const std::string& field, std::vector<RegistryValueEntry>& out) {
    if (!values.is_array()) return Fail(field, "expected an array of value names or {\"name\", \"delete\"} objects");
    for (size_t i = 0; i < values.size(); ++i) {
        const json& v = values[i];
        std::string where = field + "[" + std::to_string(i) + "]";
        RegistryValueEntry value{std::string(), 1};
        if (v.is_string()) {
            if (!ReadText(v, where, kNameText, value.name)) return false;
        } else if (v.is_object()) {
            if (!CheckKeys(v, where, {"name", "delete"})) return false;
            if (!v.contains("name")) return Fail(where, "missing name");
            if (!ReadText(v["name"], where + ".name", kNameText, value.name)) return false;
            if (v.contains("delete") && !ReadFlag(v["delete"], where + ".delete", value.deleteFlag)) return false;
        } else {
            return Fail(where, "expected a value name or an object {\"name\", \"delete\"}");
        }
        out.push_back(value);
    }
    return true;
}

bool ManifestReader::ReadRegistryEntry(const json& entry, const std::string& field, ScriptContents& contents) {
    if (!entry.is_object()) return Fail(field, "expected an object");
    if (!CheckKeys(entry, field, {"key", "delete", "values"})) return false;
    if (!entry.contains("key")) return Fail(field, "missing key");
    std::string path;
    if (!ReadText(entry["key"], field + ".key", kKeyText, path)) return false;

    std::vector<std::string> names;
    size_t start = 0;
    for (;;) {
        size_t slash = path.find('\\', start);
        names.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    const RootName* root = nullptr;
    for (const RootName& r : kRootNames)
        if (EqualsIgnoringAsciiCase(names[0], r.longName) || EqualsIgnoringAsciiCase(names[0], r.shortName)) root = &r;
    if (!root)
        return Fail(field + ".key",
                    "must begin with HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE or HKEY_USERS "
                    "(or HKCR, HKCU, HKLM, HKU)");
    for (size_t i = 1; i < names.size(); ++i)
        if (names[i].empty()) return Fail(field + ".key", "empty key name between backslashes");
    if (names.size() - 1 > kMaxKeyDepth)
        return Fail(field + ".key", "names " + std::to_string(names.size() - 1) +
                                        " keys below the root; the registry and the uninstaller allow at most 512");

    RegistryRootEntries& rootEntries = contents.roots[root->index];
    std::vector<RegistryValueEntry>* values = &rootEntries.values;
    if (names.size() == 1) {
        if (entry.contains("delete")) return Fail(field + ".delete", "a root key cannot be deleted");
    } else {
        uint32_t flag = 1;
        if (entry.contains("delete") && !ReadFlag(entry["delete"], field + ".delete", flag)) return false;
        std::vector<RegistryKeyEntry>* level = &rootEntries.subkeys;
        RegistryKeyEntry* key = nullptr;
        for (size_t i = 1; i < names.size(); ++i) {
            key = nullptr;
            for (RegistryKeyEntry& existing : *level)
                if (existing.name == names[i]) key = &existing;
            if (!key) {
                // A key on the way down that no entry lists is only passed through.
                level->push_back(RegistryKeyEntry{0, names[i], {}, {}});
                key = &level->back();
            }
            level = &key->subkeys;
        }
        std::string identity(1, static_cast<char>(root->index));
        for (size_t i = 1; i < names.size(); ++i) identity += names[i] + '\0';
        auto listed = listedKeys_.find(identity);
        // Naming a key again only to add values keeps the flag it was given first.
        if (listed != listedKeys_.end() && !entry.contains("delete")) flag = listed->second.first;
        if (listed != listedKeys_.end() && listed->second.first != flag)
            return Fail(field + ".delete", "differs from the delete flag that " + listed->second.second +
                                               " gives the same key");
        if (listed == listedKeys_.end()) listedKeys_[identity] = std::make_pair(flag, field);
        key->deleteFlag = flag;
        values = &key->values;
    }
    return !entry.contains("values") || ReadValues(entry["values"], field + ".values", *values);
}

bool ManifestReader::Read(const json& root, ScriptContents& contents) {
    if (!root.is_object()) return Fail("(top)", "expected an object");
    if (!CheckKeys(root, "",
                   {"productName", "preUninstallCode", "preUninstallProgram", "sharedFiles", "backups", "files",
                    "directories", "registry"}))
        return false;
    if (!root.contains("productName")) return Fail("productName", "missing");
    if (!ReadText(root["productName"], "productName", kHeaderText, contents.productName) ||
        !ReadOptionalText(root, "preUninstallCode", "preUninstallCode", kHeaderText, contents.preUninstallCode) ||
        !ReadOptionalText(root, "preUninstallProgram", "preUninstallProgram", kProgramText, contents.preUninstallProgram) ||
        !ReadLines(root, "sharedFiles", contents.sharedFiles) || !ReadLines(root, "files", contents.files) ||
        !ReadLines(root, "directories", contents.directories))
        return false;

    if (root.contains("backups")) {
        const json& backups = root["backups"];
        if (!backups.is_array()) return Fail("backups", "expected an array of objects");
        for (size_t i = 0; i < backups.size(); ++i) {
            BackupRecordEntry backup{};
            if (!ReadBackup(backups[i], "backups[" + std::to_string(i) + "]", backup)) return false;
            contents.backups.push_back(backup);
        }
    }
    if (root.contains("registry")) {
        const json& registry = root["registry"];
        if (!registry.is_array()) return Fail("registry", "expected an array of objects");
        for (size_t i = 0; i < registry.size(); ++i)
            if (!ReadRegistryEntry(registry[i], "registry[" + std::to_string(i) + "]", contents)) return false;
    }
    return true;
}

}  // namespace

bool ReadManifest(const std::string& jsonText, ScriptContents& contents, std::string& error) {
    PlaceholderValues none;
    none.systemNames = false;
    return ReadManifest(jsonText, none, contents, error);
}

bool ReadManifest(const std::string& jsonText, const PlaceholderValues& placeholders, ScriptContents& contents,
                  std::string& error) {
    json root;
    try {
        root = json::parse(jsonText);
    } catch (const json::parse_error& e) {
        error = std::string("manifest: not valid JSON: ") + e.what();
        return false;
    }
    contents = ScriptContents();
    ManifestReader reader(placeholders, error);
    return reader.Read(root, contents);
}
