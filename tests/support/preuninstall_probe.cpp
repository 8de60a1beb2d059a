// Stand-in for a product's pre-uninstall program: records how it was started, then ends with the
// exit code that its own file name gives (see probe.h).
#include <windows.h>

#include <ctype.h>
#include <string.h>

#include <string>

namespace {

DWORD ExitCodeFromName(const std::string& path) {
    std::string name = path.substr(path.find_last_of('\\') + 1);
    size_t dot = name.find_last_of('.');
    if (dot != std::string::npos) name.resize(dot);
    size_t last = name.find_last_of("0123456789");
    if (last == std::string::npos) return 0;
    size_t first = name.find_last_not_of("0123456789", last);
    first = first == std::string::npos ? 0 : first + 1;
    return static_cast<DWORD>(std::stoul(name.substr(first, last - first + 1)));
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    char own[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, own, sizeof(own));
    char directory[MAX_PATH] = {};
    GetCurrentDirectoryA(sizeof(directory), directory);

    std::string trace = "command line=" + std::string(GetCommandLineA()) + "\n";
    trace += "process id=" + std::to_string(GetCurrentProcessId()) + "\n";
    trace += "current directory=" + std::string(directory) + "\n";
    char* block = GetEnvironmentStringsA();
    for (const char* entry = block; entry && *entry; entry += strlen(entry) + 1)
        trace += "environment=" + std::string(entry) + "\n";
    if (block) FreeEnvironmentStringsA(block);

    // Written under another name and renamed, so that a reader never sees half a trace.
    std::string path = std::string(own) + ".trace";
    std::string part = path + ".part";
    HANDLE file = CreateFileA(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(file, trace.data(), static_cast<DWORD>(trace.size()), &written, nullptr);
        CloseHandle(file);
        MoveFileExA(part.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
    }
    std::string lowered = own;
    for (char& c : lowered) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (lowered.substr(lowered.find_last_of('\\') + 1).find("hold") != std::string::npos) Sleep(60000);
    return static_cast<int>(ExitCodeFromName(own));
}
