/*
 * Translates paths from Wine's view to the Linux one and runs shell scripts there. RunUnixShell
 * needs UnixPathOf for the script it writes and for the two marker files through which the script
 * reports back. UnixPathOf in turn falls back on UnixDriveC when Wine's own mapping gives nothing.
 */
#include "tests/support/unix_side.h"

#include "tests/support/sandbox.h"

namespace corvel_test {

std::string UnixDriveC() {
    char prefix[MAX_PATH];
    DWORD length = GetEnvironmentVariableA("WINEPREFIX", prefix, sizeof prefix);
    // On success the length leaves out the terminator; for a value too long for the buffer it is
    // the size needed, and that case is treated like a missing variable.
    if (length == 0 || length >= sizeof prefix) return "";
    std::string path(prefix, length);
    while (!path.empty() && path.back() == '/') path.pop_back();
    return path + "/drive_c";
}

std::string UnixPathOf(const std::string& windowsPath) {
    int wideLength = MultiByteToWideChar(CP_ACP, 0, windowsPath.c_str(), -1, nullptr, 0);
    std::wstring wide(wideLength, L'\0');
    MultiByteToWideChar(CP_ACP, 0, windowsPath.c_str(), -1, &wide[0], wideLength);
    // Wine's own mapping finds each directory whatever its letter case on disk.
    typedef char*(CDECL * UnixFileName)(const WCHAR*);
    // Looked up at run time because this export is Wine's own. The string it returns lies on the
    // process heap and is the caller's to free.
    UnixFileName unixFileName = reinterpret_cast<UnixFileName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    char* mapped = unixFileName ? unixFileName(wide.c_str()) : nullptr;
    if (mapped) {
        std::string path = mapped;
        HeapFree(GetProcessHeap(), 0, mapped);
        return path;
    }
    // Without the mapping, the three characters of "C:\" are dropped and the rest goes below drive
    // C as spelled: C:\Temp\a.txt ends in /drive_c/Temp/a.txt.
    std::string rest = windowsPath.size() > 3 ? windowsPath.substr(3) : "";
    wideLength = MultiByteToWideChar(CP_ACP, 0, rest.data(), static_cast<int>(rest.size()), nullptr, 0);
    wide.assign(wideLength, L'\0');
    MultiByteToWideChar(CP_ACP, 0, rest.data(), static_cast<int>(rest.size()), &wide[0], wideLength);
    int utf8Length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
    std::string utf8(utf8Length, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, &utf8[0], utf8Length, nullptr, nullptr);
    // Done after the conversion to UTF-8, where a backslash byte is always a backslash; in some
    // ANSI code pages it can be the second half of a character.
    for (char& c : utf8)
        if (c == '\\') c = '/';
    return UnixDriveC() + "/" + utf8;
}

bool RunUnixShell(const std::string& command, DWORD timeoutMs) {
    char temp[MAX_PATH];
    DWORD length = GetTempPathA(sizeof temp, temp);
    char base[MAX_PATH];
    if (length == 0 || length >= sizeof temp || !GetTempFileNameA(temp, "rel", 0, base)) return false;
    std::string done = std::string(base) + ".done", failed = std::string(base) + ".failed";
    // The script travels in a file: Wine splits the command line of a Unix program by the Windows
    // rules, where only double quotes group.
    std::string script = std::string(base) + ".sh";
    // The parentheses make a subshell, so an exit in command still lets a marker be written. The
    // line break before the closing one keeps a final shell comment from swallowing it.
    if (!WriteFileBytes(script, "( set -e\n" + command + "\n) && touch '" + UnixPathOf(done) + "' || touch '" +
                                    UnixPathOf(failed) + "'\n"))
        return false;
    std::string commandLine = "/bin/sh \"" + UnixPathOf(script) + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    bool succeeded = false;
    if (CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        // The handle of a Unix process is signalled at once: its outcome comes through the files.
        DWORD start = GetTickCount();
        while (!(succeeded = FileExists(done)) && !FileExists(failed) && GetTickCount() - start < timeoutMs) Sleep(10);
    }
    for (const std::string& path : {std::string(base), done, failed, script}) DeleteFileA(path.c_str());
    return succeeded;
}

}  // namespace corvel_test
