#include "tools/corvel_pack/argument_text.h"

#ifdef _WIN32
#include <windows.h>

#include <vector>

#include "tools/corvel_pack/code_page.h"
#endif

#ifdef _WIN32
namespace {

// The arguments of a command line as msvcrt.dll splits it: the program's name up to a blank, or
// quoted without escapes; then blanks separate the arguments, 2n backslashes and a quote give n
// backslashes and open or close a quoted part, 2n+1 backslashes and a quote give n backslashes and
// the quote, "" inside a quoted part gives a quote, and other backslashes stay as they are.
std::vector<std::wstring> SplitCommandLine(const wchar_t* line) {
    std::vector<std::wstring> arguments;
    const wchar_t* p = line;
    std::wstring program;
    if (*p == L'"') {
        for (++p; *p && *p != L'"'; ++p) program += *p;
        if (*p == L'"') ++p;
    } else {
        for (; *p && *p != L' ' && *p != L'\t'; ++p) program += *p;
    }
    arguments.push_back(program);
    for (;;) {
        while (*p == L' ' || *p == L'\t') ++p;
        if (!*p) break;
        std::wstring argument;
        bool quoted = false;
        while (*p && (quoted || (*p != L' ' && *p != L'\t'))) {
            size_t backslashes = 0;
            while (*p == L'\\') {
                ++backslashes;
                ++p;
            }
            if (*p != L'"') {
                argument.append(backslashes, L'\\');
                if (backslashes == 0) argument += *p++;
                continue;
            }
            argument.append(backslashes / 2, L'\\');
            if (backslashes % 2) {
                argument += L'"';
            } else if (quoted && p[1] == L'"') {
                argument += L'"';
                ++p;
            } else {
                quoted = !quoted;
            }
            ++p;
        }
        arguments.push_back(argument);
    }
    return arguments;
}

std::string WideToUtf8(const std::wstring& wide) {
    std::string out;
    for (size_t i = 0; i < wide.size(); ++i) {
        uint32_t c = wide[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;  // half a pair is no character
        }
        AppendUtf8(out, c);
    }
    return out;
}

// The wide arguments, once; empty on the 95 family, whose GetCommandLineW gives nothing of use.
const std::vector<std::wstring>& WideArguments() {
    static std::vector<std::wstring> arguments;
    static bool read = false;
    if (!read) {
        read = true;
        typedef LPWSTR(WINAPI * GetLine)();
        const bool isNt = (GetVersion() & 0x80000000u) == 0;
        GetLine getLine = isNt ? reinterpret_cast<GetLine>(reinterpret_cast<void (*)()>(
                                     GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetCommandLineW")))
                               : nullptr;
        if (const wchar_t* line = getLine ? getLine() : nullptr) arguments = SplitCommandLine(line);
    }
    return arguments;
}

// The system's own ANSI form of a wide argument, as the C runtime's arguments have it.
std::string SystemAnsi(const std::wstring& wide) {
    if (wide.empty()) return std::string();
    int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), &out[0], n, nullptr, nullptr);
    return out;
}

}  // namespace
#endif

std::string ArgumentText(int index, const char* ansi) {
#ifdef _WIN32
    // The wide argument is taken only when it is the one the C runtime gave, in other characters.
    const std::vector<std::wstring>& wide = WideArguments();
    if (index >= 0 && static_cast<size_t>(index) < wide.size() && SystemAnsi(wide[static_cast<size_t>(index)]) == ansi)
        return WideToUtf8(wide[static_cast<size_t>(index)]);
    return CodePageToUtf8(ansi, DefaultCodePage());
#else
    (void)index;
    return ansi;
#endif
}
