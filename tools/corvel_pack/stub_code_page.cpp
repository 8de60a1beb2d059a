#include "tools/corvel_pack/stub_code_page.h"

#include <stdio.h>

#include "tools/corvel_pack/code_page.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

bool HasByteAbove127(const std::string& text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    return false;
}

// Whether the manifest holds a character outside ASCII, as a byte or as a \u escape.
bool ManifestHasNonAscii(const std::string& text) {
    if (HasByteAbove127(text)) return true;
    for (size_t i = text.find("\\u"); i != std::string::npos && i + 6 <= text.size(); i = text.find("\\u", i + 2)) {
        unsigned value = 0;
        for (size_t k = i + 2; k < i + 6; ++k) {
            char c = text[k];
            int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (digit < 0) break;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        if (value >= 0x80) return true;
    }
    return false;
}

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool Mentions(const std::string& script, const std::string& name) {
    return !name.empty() && Lower(script).find(Lower(name)) != std::string::npos;
}

#ifdef _WIN32
template <typename Function>
Function Exported(HMODULE module, const char* name) {
    return module ? reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name))) : nullptr;
}

std::string AnsiToUtf8(const std::string& text) {
    if (!HasByteAbove127(text)) return text;
    int units = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (units <= 0) return text;
    std::wstring wide(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], units);
    int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return text;
    std::string utf8(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, &utf8[0], bytes, nullptr, nullptr);
    return utf8;
}

bool RunsUnderWow64() {
    typedef BOOL(WINAPI * IsWow64Entry)(HANDLE, PBOOL);
    IsWow64Entry isWow64 = Exported<IsWow64Entry>(GetModuleHandleA("kernel32.dll"), "IsWow64Process");
    BOOL wow64 = FALSE;
    return isWow64 && isWow64(GetCurrentProcess(), &wow64) && wow64;
}

// A text value of HKLM\Software\Microsoft\Windows\CurrentVersion in the registry's 64-bit view
// (the only view of a 32-bit Windows). advapi32 is taken at run time, as placeholders.cpp does.
std::string CurrentVersionText64(const char* value) {
    typedef LONG(WINAPI * OpenKey)(HKEY, LPCSTR, DWORD, REGSAM, PHKEY);
    typedef LONG(WINAPI * QueryValue)(HKEY, LPCSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD);
    typedef LONG(WINAPI * CloseKey)(HKEY);
    static HMODULE advapi = LoadLibraryA("advapi32.dll");
    OpenKey openKey = Exported<OpenKey>(advapi, "RegOpenKeyExA");
    QueryValue queryValue = Exported<QueryValue>(advapi, "RegQueryValueExA");
    CloseKey closeKey = Exported<CloseKey>(advapi, "RegCloseKey");
    const REGSAM kView64 = 0x0100;  // KEY_WOW64_64KEY, ignored where there is one view
    HKEY key;
    if (!openKey || !queryValue || !closeKey ||
        openKey(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", 0, KEY_QUERY_VALUE | kView64, &key) !=
            ERROR_SUCCESS)
        return std::string();
    char buffer[MAX_PATH + 1] = {0};
    DWORD size = MAX_PATH, type = 0;
    LONG status = queryValue(key, value, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    closeKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ) return std::string();
    return buffer;
}
#endif

}  // namespace

bool Utf8ForStub64(const std::string& utf8, unsigned codePage, std::string& bytes, uint32_t* badCodePoint) {
    bytes.clear();
    for (size_t i = 0; i < utf8.size();) {
        unsigned char lead = static_cast<unsigned char>(utf8[i]);
        int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
        uint32_t c = extra ? lead & (0x3F >> extra) : lead;
        // The JSON reader has refused malformed UTF-8; a short tail is still not read past.
        for (int k = 1; k <= extra && i + k < utf8.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        if ((codePage == kAsciiOnlyCodePage && c >= 0x80) || (c >= 0xD800 && c <= 0xDFFF)) {
            if (badCodePoint) *badCodePoint = c;
            return false;
        }
        i += static_cast<size_t>(extra) + 1;
    }
    bytes = utf8;
    return true;
}

size_t Utf16Units(const std::string& utf8) {
    size_t units = 0;
    for (char c : utf8) {
        unsigned char byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80) ++units;  // each character's first byte
        if (byte >= 0xF0) ++units;           // outside the Basic Multilingual Plane: a surrogate pair
    }
    return units;
}

bool MachineRunsStubsInUtf8(std::string* version) {
    if (version) version->clear();
#ifdef _WIN32
    typedef LONG(WINAPI * GetVersionEntry)(OSVERSIONINFOW*);
    GetVersionEntry getVersion = Exported<GetVersionEntry>(GetModuleHandleA("ntdll.dll"), "RtlGetVersion");
    OSVERSIONINFOW info = {};
    info.dwOSVersionInfoSize = sizeof info;
    // Without RtlGetVersion (the Windows 95 family, NT before 2000) the system is older still.
    if (!getVersion || getVersion(&info) != 0) return false;
    if (version)
        *version = std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) + "." +
                   std::to_string(info.dwBuildNumber);
    return info.dwMajorVersion > 10 || (info.dwMajorVersion == 10 && info.dwBuildNumber >= 18362);
#else
    return true;
#endif
}

bool IsStub64Bit(const std::string& path) {
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) return false;
    unsigned char head[4096] = {0};
    size_t got = fread(head, 1, sizeof head, file);
    fclose(file);
    if (got < 0x40 || head[0] != 'M' || head[1] != 'Z') return false;
    size_t pe = head[0x3C] | head[0x3D] << 8 | head[0x3E] << 16 | static_cast<size_t>(head[0x3F]) << 24;
    if (pe > got - 26 || head[pe] != 'P' || head[pe + 1] != 'E' || head[pe + 2] || head[pe + 3]) return false;
    unsigned machine = head[pe + 4] | head[pe + 5] << 8, magic = head[pe + 24] | head[pe + 25] << 8;
    return machine == 0x8664 && magic == 0x20B;
}

StubCodePage ChooseStubCodePage(const std::string& stubPath, unsigned askedCodePage) {
    StubCodePage choice;
    choice.codePage = askedCodePage;
    if (!IsStub64Bit(stubPath)) return choice;
    choice.stub64 = true;
    choice.forced = askedCodePage != 0;
    if (!choice.forced)
        choice.codePage = MachineRunsStubsInUtf8(&choice.machineVersion) ? kUtf8CodePage : kAsciiOnlyCodePage;
    return choice;
}

void PreparePlaceholdersFor64BitStub(PlaceholderValues& values) {
#ifdef _WIN32
    if (!values.systemNames) return;
    std::map<std::string, std::string> builtIn = SystemPlaceholderNames();
    std::string programFiles = CurrentVersionText64("ProgramFilesDir");
    std::string commonFiles = CurrentVersionText64("CommonFilesDir");
    if (!programFiles.empty()) builtIn["PROGRAMFILES"] = programFiles;
    if (!commonFiles.empty()) builtIn["COMMONFILES"] = commonFiles;
    // SYSDIR stays GetSystemDirectoryA's: System32 to a 32-bit process as well, the name that a
    // 64-bit program sees, whatever the redirection shows this one.
    for (const auto& name : builtIn) values.systemText[name.first] = AnsiToUtf8(name.second);
#else
    (void)values;
#endif
}

std::string CodePageRefusal(uint32_t codePoint, unsigned codePage) {
    if (codePage == kAsciiOnlyCodePage) {
        std::string version;
        MachineRunsStubsInUtf8(&version);
        return "character " + DescribeCodePoint(codePoint) +
               " is outside ASCII: the 64-bit stub reads names as UTF-8 from Windows 10 1903 on, and this Windows (" +
               (version.empty() ? std::string("an older one") : version) +
               ") would run it in its ANSI code page; --codepage N writes the names in code page N";
    }
    return "character " + DescribeCodePoint(codePoint) + " has no byte in code page " + std::to_string(codePage) +
           " (give a raw byte as \\u0080-\\u009f or \\udc80-\\udcff)";
}

std::vector<std::string> StubCodePageWarnings(const StubCodePage& choice, const std::string& manifestPath,
                                              const std::string& givenScript, const corvel_info* info) {
    std::vector<std::string> warnings;
#ifdef _WIN32
    const char* programFiles64 = getenv("ProgramW6432");
    const bool namesMatter = choice.stub64 || (programFiles64 && *programFiles64);
#else
    const bool namesMatter = choice.stub64;
#endif
    std::string script = givenScript;
    unsigned char* composed = nullptr;
    size_t length = 0;
    if (namesMatter && script.empty() && info && corvel_info_compose(info, &composed, &length) == CORVEL_OK) {
        script.assign(reinterpret_cast<const char*>(composed), length);
        corvel_free(composed);
    }
    std::string manifestText;
    if (!manifestPath.empty())
        if (FILE* file = fopen(manifestPath.c_str(), "rb")) {
            char block[65536];
            size_t got;
            while ((got = fread(block, 1, sizeof block, file)) > 0) manifestText.append(block, got);
            fclose(file);
        }
    if (choice.stub64) {
        if (choice.forced && ManifestHasNonAscii(manifestText))
            warnings.push_back("--codepage " + std::to_string(choice.codePage) +
                               " for a 64-bit stub: its names outside ASCII match only while Windows runs the stub in "
                               "that code page (before Windows 10 1903); after an upgrade the stub runs in UTF-8, "
                               "those names no longer match, and the run reports them removed while they stay");
        for (const char* name : {"SysWOW64", "Wow6432Node"})
            if (Mentions(script, name))
                warnings.push_back(std::string("a 64-bit stub lists ") + name +
                                   ", the 32-bit side of the system; a 64-bit product's names are System32 and "
                                   "HKLM\\Software, and a 32-bit product ships the 32-bit stub");
    }
#ifdef _WIN32
    // Only 64-bit Windows names a 64-bit Program Files (ProgramW6432), to 32- and 64-bit programs.
    if (!choice.stub64 && programFiles64 && *programFiles64 && Mentions(script, std::string(programFiles64) + "\\"))
        warnings.push_back("a 32-bit stub lists " + std::string(programFiles64) +
                           ", the 64-bit programs' folder, which a 32-bit uninstaller sees only as the 32-bit one; "
                           "a 64-bit product ships the 64-bit stub");
    if (choice.stub64 && RunsUnderWow64() && manifestText.find("${SYSDIR}") != std::string::npos)
        warnings.push_back("${SYSDIR} is System32 for the 64-bit stub, but this 32-bit corvel-pack.exe's own copies "
                           "there went to SysWOW64: a 32-bit installer puts a 64-bit product's system files in "
                           "%WINDIR%\\Sysnative");
#endif
    return warnings;
}

std::string StubCodePageLine(bool stub64) {
    return stub64 ? "code page: UTF-8 (a 64-bit stub; Windows before 10 1903 runs it in the ANSI code page)\n"
                  : "code page: the end user's ANSI code page (a 32-bit stub)\n";
}
