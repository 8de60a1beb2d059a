#include "tools/corvel_pack/manifest_checks.h"

#include <string.h>

#include "core/byte_search.h"
#include "tools/corvel_pack/ansi_text.h"
#include "tools/corvel_pack/code_page.h"
#include "tools/corvel_pack/script_report.h"
#include "tools/corvel_pack/stub_code_page.h"

namespace {

// MAX_PATH, the terminating NUL included: the file calls of the uninstaller's platform take
// paths of at most 259 bytes.
const size_t kMaxPath = 260;

uint8_t FoldByte(uint8_t c, unsigned codePage) {
    if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 32);
    if (codePage != 1252) return c;
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<uint8_t>(c - 32);
    switch (c) {
    case 0x9A: return 0x8A;  // š
    case 0x9C: return 0x8C;  // œ
    case 0x9E: return 0x8E;  // ž
    case 0xFF: return 0x9F;  // ÿ
    default: return c;
    }
}

// How the writer tells entries apart: A-Z in one case where they are characters of their own
// (never the second byte of a double-byte character), byte for byte; it writes each entry once.
void WriterFoldInto(const std::string& text, unsigned codePage, std::string& folded) {
    folded = text;
    if (!IsDoubleByteCodePage(codePage)) {
        for (char& c : folded)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        return;
    }
    for (size_t i = 0; i < folded.size();) {
        size_t next = NextCharacter(codePage, folded, i);
        if (next == i + 1 && folded[i] >= 'a' && folded[i] <= 'z') folded[i] = static_cast<char>(folded[i] - 32);
        i = next;
    }
}

std::string WriterFold(const std::string& text, unsigned codePage) {
    std::string folded;
    WriterFoldInto(text, codePage, folded);
    return folded;
}

enum PathKind { kSharedPath, kFilePath, kDirectoryPath, kBackupPath, kProgramPath };

struct PathField {
    // The field is name, or when listed name[index], or name[index].member when member is set;
    // its text is made only for a warning.
    const char* name;
    size_t index;
    const char* member;
    bool listed;
    const std::string* bytes;
    PathKind kind;

    std::string Field() const {
        if (!listed) return name;
        std::string field = std::string(name) + "[" + std::to_string(index) + "]";
        return member ? field + "." + member : field;
    }
};

// The Windows and system directories, the program files and common files roots, by the names
// they have on a default installation and by the installer's placeholders for them.
struct SystemLocation {
    const char* folded;  // after the drive letter's colon, or the whole folded path
    const char* what;
};

const SystemLocation kDriveLocations[] = {
    {":", "a drive root"},
    {":\\WINDOWS", "the Windows directory"},
    {":\\WINNT", "the Windows directory"},
    {":\\WINDOWS\\SYSTEM", "the system directory"},
    {":\\WINDOWS\\SYSTEM32", "the system directory"},
    {":\\WINDOWS\\SYSWOW64", "the system directory"},
    {":\\WINNT\\SYSTEM", "the system directory"},
    {":\\WINNT\\SYSTEM32", "the system directory"},
    {":\\PROGRAM FILES", "the program files root"},
    {":\\PROGRAM FILES (X86)", "the program files root"},
    {":\\PROGRAM FILES\\COMMON FILES", "the common files root"},
    {":\\PROGRAM FILES (X86)\\COMMON FILES", "the common files root"},
};

const SystemLocation kPlaceholderLocations[] = {
    {"${WINDIR}", "the Windows directory"},
    {"${SYSDIR}", "the system directory"},
    {"${PROGRAMFILES}", "the program files root"},
    {"${COMMONFILES}", "the common files root"},
};

// Keys that Windows and every program share; folded, below the root's long name.
const char* const kSystemKeys[] = {
    "HKEY_CLASSES_ROOT\\*",
    "HKEY_CLASSES_ROOT\\APPID",
    "HKEY_CLASSES_ROOT\\CLSID",
    "HKEY_CLASSES_ROOT\\DIRECTORY",
    "HKEY_CLASSES_ROOT\\FOLDER",
    "HKEY_CLASSES_ROOT\\INTERFACE",
    "HKEY_CLASSES_ROOT\\TYPELIB",
    "HKEY_CURRENT_USER\\CONTROL PANEL",
    "HKEY_CURRENT_USER\\ENVIRONMENT",
    "HKEY_CURRENT_USER\\SOFTWARE",
    "HKEY_CURRENT_USER\\SOFTWARE\\CLASSES",
    "HKEY_CURRENT_USER\\SOFTWARE\\MICROSOFT",
    "HKEY_CURRENT_USER\\SOFTWARE\\MICROSOFT\\WINDOWS",
    "HKEY_CURRENT_USER\\SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION",
    "HKEY_CURRENT_USER\\SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUN",
    "HKEY_CURRENT_USER\\SOFTWARE\\POLICIES",
    "HKEY_LOCAL_MACHINE\\HARDWARE",
    "HKEY_LOCAL_MACHINE\\SAM",
    "HKEY_LOCAL_MACHINE\\SECURITY",
    "HKEY_LOCAL_MACHINE\\SOFTWARE",
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\CLASSES",
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\MICROSOFT",
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\MICROSOFT\\WINDOWS",
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION",
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\APP PATHS",
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUN",
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUNONCE",
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\SHAREDDLLS",
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\UNINSTALL",
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\MICROSOFT\\WINDOWS NT",
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\MICROSOFT\\WINDOWS NT\\CURRENTVERSION",
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\POLICIES",
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432NODE",
    "HKEY_LOCAL_MACHINE\\SYSTEM",
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CURRENTCONTROLSET",
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CURRENTCONTROLSET\\SERVICES",
    "HKEY_USERS\\.DEFAULT",
};

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool IsFullPath(const std::string& path) {
    if (path.size() >= 3 && IsLetter(path[0]) && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) return true;
    return path.size() >= 2 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/');
}

bool HasSlash(const std::string& path, unsigned codePage) {
    if (!IsDoubleByteCodePage(codePage))
        return FindByte(reinterpret_cast<const uint8_t*>(path.data()), static_cast<uint32_t>(path.size()), '/') != nullptr;
    for (size_t i = 0; i < path.size(); i = NextCharacter(codePage, path, i))
        if (path[i] == '/') return true;
    return false;
}

const char* SystemLocationOf(const std::string& folded) {
    for (const SystemLocation& l : kPlaceholderLocations)
        if (folded == l.folded) return l.what;
    if (folded.size() < 2 || !IsLetter(folded[0])) return nullptr;
    for (const SystemLocation& l : kDriveLocations)
        if (folded.compare(1, std::string::npos, l.folded) == 0) return l.what;
    return nullptr;
}

const char* RelativeMeaning(PathKind kind) {
    switch (kind) {
    case kDirectoryPath: return "the uninstaller removes directories with C:\\ as its current directory, so it is taken under C:\\";
    case kProgramPath: return "the uninstaller starts it as written, relative to its own current directory, without a search";
    case kSharedPath: return "its use count is kept under a value of that exact name, and the file is looked for relative to the uninstaller's current directory";
    default: return "the uninstaller takes it relative to its current directory, which is wherever it was started from";
    }
}

class Checker {
public:
    Checker(const Manifest& manifest, const ManifestPlaces& places, std::vector<Diagnostic>& diagnostics)
        : contents_(manifest.contents), codePage_(manifest.codePage), places_(places),
          diagnostics_(diagnostics) {}

    // The writer itself says which lines it takes for the same: info holds what it kept of each
    // list, or is null (no memory for it).
    void Run(const corvel_info* info, bool wholeScript) {
        CheckPaths();
        const struct {
            corvel_list list;
            const char* name;
            const std::vector<std::string>& lines;
            const char* what;
        } kLists[] = {
            {CORVEL_LIST_SHARED, "sharedFiles", contents_.sharedFiles,
             "is the same shared file as %s; it is written once, so that its use count is lowered once"},
            {CORVEL_LIST_FILES, "files", contents_.files, "is listed already as %s (letter case aside); it is written once"},
            {CORVEL_LIST_DIRECTORIES, "directories", contents_.directories,
             "is listed already as %s (letter case aside); it is written once"},
        };
        if (info)
            for (const auto& l : kLists) CheckDuplicates(info, l.list, l.name, l.lines, l.what);
        CheckBackups();
        CheckDirectories();
        CheckProductName();
        CheckKeys();
        if (wholeScript) AddScriptReport();
    }

private:
    void Warn(const std::string& field, const std::string& message) {
        diagnostics_.push_back(Diagnostic{places_.Find(field), false, field, message});
    }

    std::string Quote(const std::string& bytes) const { return QuoteAnsi(bytes, codePage_); }

    void CheckPaths() {
        auto list = [&](const char* name, const std::vector<std::string>& lines, PathKind kind) {
            for (size_t i = 0; i < lines.size(); ++i) CheckPath(PathField{name, i, nullptr, true, &lines[i], kind});
        };
        list("sharedFiles", contents_.sharedFiles, kSharedPath);
        for (size_t i = 0; i < contents_.backups.size(); ++i) {
            CheckPath(PathField{"backups", i, "backupPath", true, &contents_.backups[i].backupPath, kBackupPath});
            CheckPath(PathField{"backups", i, "targetPath", true, &contents_.backups[i].targetPath, kBackupPath});
        }
        list("files", contents_.files, kFilePath);
        list("directories", contents_.directories, kDirectoryPath);
        if (!contents_.preUninstallProgram.empty())
            CheckPath(PathField{"preUninstallProgram", 0, nullptr, false, &contents_.preUninstallProgram, kProgramPath});
    }

    void CheckPath(const PathField& p) {
        const std::string& path = *p.bytes;
        // Lines of fewer than 3 bytes are passed over by the uninstaller; the report says so.
        if (path.size() < 3 && p.kind != kProgramPath) return;
        if (codePage_ == kUtf8CodePage) {
            // Windows counts the 64-bit stub's UTF-8 names in UTF-16 units, not in bytes.
            if (Utf16Units(path) >= kMaxPath)
                Warn(p.Field(), "is " + std::to_string(Utf16Units(path)) +
                                  " characters long; Windows' file calls take at most 259, so the uninstaller cannot "
                                  "remove it");
        } else if (path.size() >= kMaxPath) {
            Warn(p.Field(), "is " + std::to_string(path.size()) +
                              " bytes long; Windows' file calls take at most 259 bytes, so the uninstaller cannot "
                              "remove it");
        }
        if (!IsFullPath(path)) Warn(p.Field(), Quote(path) + " is not a full path such as C:\\Dir\\Name; " + RelativeMeaning(p.kind));
        if (HasSlash(path, codePage_))
            Warn(p.Field(), Quote(path) +
                              " separates with '/'; the uninstaller uses the path as written, and Windows and "
                              "other installers write it with '\\'");
    }

    // A line that the writer takes for an earlier one is warned of. The writer's list keeps the
    // lines in their order: a line is the next entry, or one that an earlier line stands for
    // already, or a line refused (a line holding a NUL, which the manifest refuses, is not in it).
    void CheckDuplicates(const corvel_info* info, corvel_list list, const char* name, const std::vector<std::string>& lines,
                         const char* what) {
        std::vector<size_t> lineOfEntry;
        lineOfEntry.reserve(corvel_info_count(info, list));
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            const bool holdsNul = line.find('\0') != std::string::npos;
            const char* next = corvel_info_item(info, list, lineOfEntry.size());
            if (!holdsNul && next && strcmp(next, line.c_str()) == 0) {
                lineOfEntry.push_back(i);
                continue;
            }
            // Lines of fewer than 3 bytes are passed over by the uninstaller; the report says so.
            if (line.size() < 3 || holdsNul) continue;
            const size_t entry = corvel_info_find(info, list, line.c_str());
            if (entry >= lineOfEntry.size()) continue;
            std::string earlier = std::string(name) + "[" + std::to_string(lineOfEntry[entry]) + "]";
            std::string message = what;
            message.replace(message.find("%s"), 2, earlier);
            Warn(std::string(name) + "[" + std::to_string(i) + "]", Quote(line) + " " + message);
        }
    }

    void CheckBackups() {
        std::map<std::string, size_t> copies, targets;
        for (size_t i = 0; i < contents_.backups.size(); ++i) {
            const BackupRecordEntry& b = contents_.backups[i];
            std::string field = "backups[" + std::to_string(i) + "]";
            auto copy = copies.emplace(WriterFold(b.backupPath, codePage_), i);
            if (!copy.second)
                Warn(field + ".backupPath", Quote(b.backupPath) + " is the backup copy of backups[" +
                                                std::to_string(copy.first->second) +
                                                "] too; the uninstaller deletes it after the first of them");
            auto target = targets.emplace(WriterFold(b.targetPath, codePage_), i);
            if (!target.second)
                Warn(field + ".targetPath", Quote(b.targetPath) + " is the target of backups[" +
                                                std::to_string(target.first->second) +
                                                "] too; only the first record of a target is written");
        }
    }

    // The single-instance mutex is named "kexo_" + name + "_mutex": a backslash makes it a path
    // in the object namespace, and a name past MAX_PATH cannot be made; either way the mutex is
    // not created and a second uninstaller of the product is not kept from running at once.
    void CheckProductName() {
        const std::string& name = contents_.productName;
        bool backslash = false;
        for (size_t i = 0; i < name.size(); i = NextCharacter(codePage_, name, i)) backslash = backslash || name[i] == '\\';
        const char* why = backslash ? "holds a backslash" : name.size() + 11 >= kMaxPath ? "is too long" : nullptr;
        if (why)
            Warn("productName", std::string(why) +
                                    " for the name of the single-instance mutex; the uninstaller then cannot keep a "
                                    "second uninstaller of the product from running at the same time");
    }

    void CheckDirectories() {
        for (size_t i = 0; i < contents_.directories.size(); ++i) {
            const std::string& path = contents_.directories[i];
            if (const char* what = SystemLocationOf(FoldPath(path, codePage_)))
                Warn("directories[" + std::to_string(i) + "]",
                     Quote(path) + " is " + what +
                         ", a system location; the uninstaller removes a listed directory whenever it is empty, "
                         "and lists it as not removed when it is not");
        }
    }

    void CheckKeys() {
        for (const ManifestPlaces::Key& key : places_.Keys()) {
            if (!key.flag) continue;
            std::string folded = FoldPath(key.path, codePage_);
            for (const char* system : kSystemKeys)
                if (folded == system)
                    Warn(key.field + ".delete",
                         Quote(key.path) +
                             " is a system key and is flagged for deletion; the uninstaller deletes a flagged key "
                             "once it has no subkeys left (\"delete\": false removes only what is listed under it)");
        }
        std::map<std::string, std::string> values;
        for (const ManifestPlaces::Value& v : places_.Values()) {
            auto inserted = values.emplace(FoldPath(v.key, codePage_) + '\0' + WriterFold(v.name, codePage_), v.field);
            if (!inserted.second)
                Warn(v.field, "value " + Quote(v.name) + " of " + Quote(v.key) + " is listed already as " +
                                  inserted.first->second + "; it is written once");
        }
    }

    // The report's warnings begin with the list entry they are about: "files[3]: ...".
    void AddScriptReport() {
        ScriptReport report;
        report.codePage = codePage_;
        report.describeLines = false;  // only its warnings and errors are kept
        DescribeComposedScript(contents_, report);
        for (const std::string& text : report.warnings) {
            size_t colon = text.find(": ");
            std::string field = colon == std::string::npos ? std::string() : text.substr(0, colon);
            std::string message = colon == std::string::npos ? text : text.substr(colon + 2);
            if (field == "header") field = contents_.preUninstallCode.empty() ? "preUninstallProgram" : "preUninstallCode";
            Warn(field, message);
        }
        for (const std::string& text : report.errors) diagnostics_.push_back(Diagnostic{JsonPlace{1, 1}, true, "", text});
    }

    const ScriptContents& contents_;
    unsigned codePage_;
    const ManifestPlaces& places_;
    std::vector<Diagnostic>& diagnostics_;
};

}  // namespace

JsonPlace ManifestPlaces::Find(const std::string& field) const {
    // FIELD[i] of a list, and what lies below it, stands at the list's item i.
    size_t open = field.find('[');
    if (open != std::string::npos && open > 0) {
        auto list = lists_.find(field.substr(0, open));
        size_t index = 0, i = open + 1;
        for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) index = index * 10 + (field[i] - '0');
        if (list != lists_.end() && i > open + 1 && i < field.size() && field[i] == ']' &&
            index < list->second->ItemCount())
            return list->second->ItemPlace(index);
    }
    std::string name = field;
    for (;;) {
        auto it = places_.find(name);
        if (it != places_.end()) return it->second;
        size_t cut = name.find_last_of(".[");
        if (cut == std::string::npos || cut == 0) return JsonPlace{1, 1};
        name.resize(cut);
    }
}

std::string FoldPath(const std::string& path, unsigned codePage) {
    std::string folded = path;
    size_t last = 0;  // where the last character begins
    for (size_t i = 0; i < folded.size();) {
        size_t next = NextCharacter(codePage, folded, i);
        if (next == i + 1) {
            uint8_t c = static_cast<uint8_t>(folded[i]);
            folded[i] = c == '/' ? '\\' : static_cast<char>(FoldByte(c, codePage));
        }
        last = i;
        i = next;
    }
    // Separators at the end, where they are characters of their own.
    while (!folded.empty() && folded[last] == '\\' && last == folded.size() - 1) {
        folded.pop_back();
        last = 0;
        for (size_t i = 0; i < folded.size(); i = NextCharacter(codePage, folded, i)) last = i;
    }
    return folded;
}

void CheckManifest(const Manifest& manifest, const ManifestPlaces& places, bool wholeScript,
                   std::vector<Diagnostic>& diagnostics) {
    Checker(manifest, places, diagnostics).Run(manifest.info.get(), wholeScript);
}
