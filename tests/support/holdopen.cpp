// holdopen.exe [--delete-access] "<path>": opens the file (see HoldMode in sandbox.h), writes
// <path>.held to say so, and keeps the file open until it is killed.
#include <windows.h>

#include <string>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    std::string line = GetCommandLineA();
    // The path is the last quoted part of the command line.
    size_t close = line.find_last_of('"');
    size_t open = close == std::string::npos || close == 0 ? std::string::npos : line.find_last_of('"', close - 1);
    if (open == std::string::npos) return 2;
    std::string path = line.substr(open + 1, close - open - 1);
    bool deleteAccess = line.find(" --delete-access ") != std::string::npos;
    DWORD access = deleteAccess ? DELETE : GENERIC_READ;
    DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | (deleteAccess ? FILE_SHARE_DELETE : 0);
    HANDLE file = CreateFileA(path.c_str(), access, sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 3;
    HANDLE marker = CreateFileA((path + ".held").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
    Sleep(INFINITE);
    return 0;
}
