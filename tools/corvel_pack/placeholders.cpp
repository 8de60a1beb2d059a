/*
 * Replaces ${NAME} in manifest texts, with values from the command line first and from the system
 * after them. AddDefine checks and stores the defines as UTF-8, InCodePage then converts them once
 * to the manifest's bytes, and ExpandPlaceholders works on that converted set. A value that does
 * not fit the code page is kept as a refusal with its reason, and becomes an error only when a
 * text uses the name. On Windows the running system is asked for its folders on the first use of a
 * name that has no other value.
 */
#include "tools/corvel_pack/placeholders.h"

#include "tools/corvel_pack/code_page.h"
#include "tools/corvel_pack/json_reader.h"

#ifdef _WIN32
#include <windows.h>
#include <shlobj.h>
#endif

namespace {

// The ranges are written out so that the test does not depend on the locale, as isalpha would.
bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }

bool IsName(const std::string& name) {
    // The empty name is refused first, which also covers ${} and a define that starts with '='.
    if (name.empty() || !IsNameStart(name[0])) return false;
    for (char c : name)
        if (!IsNameChar(c)) return false;
    return true;
}

#ifdef _WIN32
template <typename Function>
Function Exported(HMODULE module, const char* name) {
    // The cast goes through void (*)() because compilers warn about a direct cast between unlike
    // function types. A missing export stays null, so callers test the result before they call it.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// A text value of the registry. advapi32 is loaded only here, as shell32 is below: a manifest
// seldom names a folder of the system, and loading a DLL at every start of the tool costs more
// than the tool's own work on a small product.
std::string RegistryText(HKEY root, const char* key, const char* value) {
    typedef LONG(WINAPI * OpenKey)(HKEY, LPCSTR, DWORD, REGSAM, PHKEY);
    typedef LONG(WINAPI * QueryValue)(HKEY, LPCSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD);
    typedef LONG(WINAPI * CloseKey)(HKEY);
    // Being static, the handle is fetched once and kept for the life of the process; a failed load
    // is remembered too.
    static HMODULE advapi = LoadLibraryA("advapi32.dll");
    if (!advapi) return std::string();
    OpenKey openKey = Exported<OpenKey>(advapi, "RegOpenKeyExA");
    QueryValue queryValue = Exported<QueryValue>(advapi, "RegQueryValueExA");
    CloseKey closeKey = Exported<CloseKey>(advapi, "RegCloseKey");
    HKEY opened;
    // All three functions are checked before the key is opened, so a key is not opened when there
    // is no way to close it.
    if (!openKey || !queryValue || !closeKey || openKey(root, key, 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS)
        return std::string();
    char buffer[MAX_PATH + 1] = {0};
    // The size given is one less than the buffer, because a registry text may be stored without
    // its NUL. The last byte stays 0 and ends a text that fills all the rest.
    DWORD size = MAX_PATH, type = 0;
    LONG status = queryValue(opened, value, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    // The key is closed before the status is looked at, so that the failure paths below have
    // nothing left to release.
    closeKey(opened);
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::string();
    buffer[MAX_PATH] = 0;
    if (type == REG_EXPAND_SZ) {
        char expanded[MAX_PATH + 1] = {0};
        // The result counts the NUL; a number above the size given means that the text did not
        // fit, and 0 means failure. Both give "" instead of a cut path.
        DWORD n = ExpandEnvironmentStringsA(buffer, expanded, MAX_PATH);
        if (n == 0 || n > MAX_PATH) return std::string();
        return expanded;
    }
    return buffer;
}

// A shell folder through the shell's item list (present since the first Windows 95 shell);
// the folders the shell does not know on a system (the all-users folders on the Windows 95
// family) give "". shell32 is loaded only here: loading it brings in most of the window system,
// which would slow every start of the tool down.
std::string ShellFolder(int csidl) {
    typedef HRESULT(WINAPI * GetLocation)(HWND, int, LPITEMIDLIST*);
    typedef BOOL(WINAPI * GetPath)(LPCITEMIDLIST, LPSTR);
    typedef HRESULT(WINAPI * GetMalloc)(IMalloc**);
    static HMODULE shell = LoadLibraryA("shell32.dll");
    if (!shell) return std::string();
    GetLocation getLocation = Exported<GetLocation>(shell, "SHGetSpecialFolderLocation");
    GetPath getPath = Exported<GetPath>(shell, "SHGetPathFromIDListA");
    GetMalloc getMalloc = Exported<GetMalloc>(shell, "SHGetMalloc");
    if (!getLocation || !getPath || !getMalloc) return std::string();
    LPITEMIDLIST list = nullptr;
    if (FAILED(getLocation(nullptr, csidl, &list)) || !list) return std::string();
    // SHGetPathFromIDListA is not told a size; it expects room for MAX_PATH characters.
    char path[MAX_PATH] = {0};
    BOOL ok = getPath(list, path);
    IMalloc* allocator = nullptr;
    // The item list belongs to the caller and has to go back to the shell's allocator, whether or
    // not it had a path. The path is already copied into the buffer by then.
    if (SUCCEEDED(getMalloc(&allocator)) && allocator) {
        allocator->Free(list);
        allocator->Release();
    }
    return ok ? std::string(path) : std::string();
}

std::string WithoutTrailingBackslash(std::string path) {
    if (path.size() > 3 && path.back() == '\\') path.pop_back();
    return path;
}
#endif

}  // namespace

std::map<std::string, std::string> SystemPlaceholderNames() {
    std::map<std::string, std::string> names;
#ifdef _WIN32
    char buffer[MAX_PATH + 1] = {0};
    UINT n = GetWindowsDirectoryA(buffer, MAX_PATH);
    // When the buffer is too small the call returns the size it needs, so only a result below
    // MAX_PATH means that the buffer holds the path.
    if (n && n < MAX_PATH) names["WINDIR"] = WithoutTrailingBackslash(buffer);
    n = GetSystemDirectoryA(buffer, MAX_PATH);
    if (n && n < MAX_PATH) names["SYSDIR"] = WithoutTrailingBackslash(buffer);
    const char* version = "Software\\Microsoft\\Windows\\CurrentVersion";
    std::string programFiles = RegistryText(HKEY_LOCAL_MACHINE, version, "ProgramFilesDir");
    // Without the registry's answer the drive is taken from WINDIR, which must therefore be read
    // before this: C:\Windows gives C:\Program Files.
    if (programFiles.empty() && names.count("WINDIR")) programFiles = names["WINDIR"].substr(0, 2) + "\\Program Files";
    names["PROGRAMFILES"] = WithoutTrailingBackslash(programFiles);
    std::string commonFiles = RegistryText(HKEY_LOCAL_MACHINE, version, "CommonFilesDir");
    if (commonFiles.empty()) commonFiles = programFiles + "\\Common Files";
    names["COMMONFILES"] = WithoutTrailingBackslash(commonFiles);
    struct Folder {
        const char* name;
        int csidl;
        int fallback;  // the per-user folder where the system has no all-users one
    } folders[] = {
        {"STARTMENU", CSIDL_STARTMENU, -1},
        {"PROGRAMS", CSIDL_PROGRAMS, -1},
        {"DESKTOP", CSIDL_DESKTOPDIRECTORY, -1},
        {"APPDATA", CSIDL_APPDATA, -1},
        {"COMMON_STARTMENU", CSIDL_COMMON_STARTMENU, CSIDL_STARTMENU},
        {"COMMON_PROGRAMS", CSIDL_COMMON_PROGRAMS, CSIDL_PROGRAMS},
        {"COMMON_DESKTOP", CSIDL_COMMON_DESKTOPDIRECTORY, CSIDL_DESKTOPDIRECTORY},
        {"COMMON_APPDATA", CSIDL_COMMON_APPDATA, CSIDL_APPDATA},
    };
    for (const Folder& folder : folders) {
        std::string path = ShellFolder(folder.csidl);
        // A fallback of -1 means there is none. The test is >= 0 because 0 is a valid CSIDL.
        if (path.empty() && folder.fallback >= 0) path = ShellFolder(folder.fallback);
        // Without the shell's answer (a Windows 95 without the desktop update has no application
        // data folder), the folder the Windows 95 family uses for a single user.
        if (path.empty() && folder.csidl == CSIDL_APPDATA && names.count("WINDIR"))
            path = names["WINDIR"] + "\\Application Data";
        // A folder without a path is left out of the map, so that its placeholder is reported as
        // having no value instead of becoming an empty text.
        if (!path.empty()) names[folder.name] = WithoutTrailingBackslash(path);
    }
#endif
    return names;
}

bool AddDefine(PlaceholderValues& values, const std::string& assignment, std::string& problem) {
    // The first '=' separates, so A=B=C defines A as B=C. An empty value, as in A=, is accepted.
    size_t equals = assignment.find('=');
    if (equals == std::string::npos) {
        problem = "expected NAME=VALUE, got \"" + assignment + "\"";
        return false;
    }
    std::string name = assignment.substr(0, equals);
    if (!IsName(name)) {
        problem = "\"" + name + "\" is not a placeholder name (letters, digits and _, not starting with a digit)";
        return false;
    }
    std::string value = assignment.substr(equals + 1);
    if (!IsWellFormedUtf8(value)) {
        problem = name + ": the value is not UTF-8 text";
        return false;
    }
    // A later define of the same name replaces the earlier one.
    values.defines[name] = value;
    return true;
}

PlaceholderValues InCodePage(const PlaceholderValues& values, unsigned codePage) {
    // The set of used names starts empty in the copy. The argument must still hold UTF-8:
    // converting an already converted set would read its bytes as the wrong encoding.
    PlaceholderValues converted;
    converted.systemNames = values.systemNames;
    for (const auto& define : values.defines) {
        std::string bytes;
        uint32_t badCodePoint = 0;
        if (Utf8ToCodePage(define.second, codePage, bytes, &badCodePoint))
            converted.defines[define.first] = bytes;
        else
            converted.refused[define.first] = "the value of --define " + define.first + " holds " +
                                              DescribeCodePoint(badCodePoint) + ", which has no byte in code page " +
                                              std::to_string(codePage);
    }
    // This loop has to run after the defines: a system value that does not fit is refused only
    // when no define has taken the name, and it must not replace the reason given for a define.
    for (const auto& name : values.systemText) {
        std::string bytes;
        uint32_t badCodePoint = 0;
        if (Utf8ToCodePage(name.second, codePage, bytes, &badCodePoint))
            converted.systemText[name.first] = bytes;
        else if (!converted.defines.count(name.first) && !converted.refused.count(name.first))
            converted.refused[name.first] = "this system's value of it holds " + DescribeCodePoint(badCodePoint) +
                                            ", which has no byte in code page " + std::to_string(codePage);
    }
    return converted;
}

bool ExpandPlaceholders(const std::string& text, PlaceholderValues& values, std::string& out,
                        PlaceholderProblem& problem) {
    // The system's names are read once, and only when a manifest uses one that is not defined.
    static std::map<std::string, std::string> systemNames;
    static bool systemNamesRead = false;
    // The output is cleared at once, so text and out must be different strings. After a failure
    // out holds what was expanded up to the bad placeholder.
    out.clear();
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A $ at the end, or before anything but $ and {, is copied: A$B and cost$ stay as they
        // are.
        if (c != '$' || i + 1 >= text.size() || (text[i + 1] != '$' && text[i + 1] != '{')) {
            out += c;
            continue;
        }
        if (text[i + 1] == '$') {
            out += '$';
            // The second $ is stepped over, so it cannot start a placeholder: $${X} gives the
            // plain text ${X}.
            ++i;
            continue;
        }
        size_t close = text.find('}', i + 2);
        // For ${DIR}\bin at i = 0 the brace stands at 5, and the name is the 3 characters from 2
        // on.
        std::string name = close == std::string::npos ? std::string() : text.substr(i + 2, close - i - 2);
        if (close == std::string::npos || !IsName(name)) {
            // An empty name tells the caller that the spelling is wrong, not that a name lacks a
            // value. With no closing brace the message quotes the rest of the text.
            problem.name.clear();
            problem.message = "\"" + text.substr(i, close == std::string::npos ? std::string::npos : close - i + 1) +
                              "\" is not a placeholder (${NAME}: letters, digits and _, not starting with a digit; $$ "
                              "for one $)";
            return false;
        }
        auto defined = values.defines.find(name);
        // Refusals are looked up before both system sources, so a define that does not fit the
        // code page stops the expansion and is not silently replaced by the system's value.
        auto refused = values.refused.find(name);
        auto systemText = values.systemText.find(name);
        if (defined != values.defines.end()) {
            // The value goes in as it is and is not scanned again: a ${B} or $$ inside a define
            // stays as written.
            out += defined->second;
            values.used.insert(name);
        } else if (refused != values.refused.end()) {
            // The name counts as used although the expansion fails, because a placeholder did ask
            // for it.
            values.used.insert(name);
            problem.name = name;
            problem.message = "${" + name + "}: " + refused->second;
            return false;
        } else if (systemText != values.systemText.end()) {
            out += systemText->second;
        } else {
            if (values.systemNames && !systemNamesRead) {
                systemNames = SystemPlaceholderNames();
                systemNamesRead = true;
            }
            // With the lookup switched off this gives end() of the same map, so the comparison
            // below holds in both cases.
            auto known = values.systemNames ? systemNames.find(name) : systemNames.end();
            if (known == systemNames.end()) {
                problem.name = name;
                problem.message = "${" + name + "} has no value (give --define " + name + "=VALUE)";
                return false;
            }
            out += known->second;
        }
        // The loop's own ++i then moves past the closing brace.
        i = close;
    }
    return true;
}
