// corvel-bench-timer <job file> <result file>: starts programs inside the prefix and times them
// from CreateProcessA to the moment that matters, so that the cost of starting Wine from Linux
// (the loader script, the server connection) stays out of the figures.
//
// Each job line is TAB-separated:
//   run     label  command line              time until the process has ended
//   window  label  caption  button  command line
//                                            time until a visible top-level window of the process
//                                            with exactly that caption appears; the button (a
//                                            control id) is then clicked and the end awaited
//   mutex   name                             create and hold a named mutex for the rest of the jobs
// Each timed job appends "label microseconds exit-code" to the result file. Programs start in C:\.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace {

constexpr DWORD kGiveUpMs = 600000;
constexpr DWORD kWindowGiveUpMs = 30000;

std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

double Microseconds(LARGE_INTEGER from, LARGE_INTEGER to) {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    return double(to.QuadPart - from.QuadPart) * 1e6 / double(frequency.QuadPart);
}

bool Start(const std::string& commandLine, PROCESS_INFORMATION& process) {
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    std::vector<char> writable(commandLine.begin(), commandLine.end());
    writable.push_back('\0');
    return CreateProcessA(nullptr, writable.data(), nullptr, nullptr, FALSE, 0, nullptr, "C:\\", &startup, &process);
}

DWORD FinishAndClose(PROCESS_INFORMATION& process) {
    DWORD exitCode = 0xFFFFFFFF;
    if (WaitForSingleObject(process.hProcess, kGiveUpMs) != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 99);
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return exitCode;
}

struct WindowSearch {
    DWORD processId;
    const char* caption;
    HWND found;
};

BOOL CALLBACK MatchWindow(HWND window, LPARAM parameter) {
    WindowSearch* search = reinterpret_cast<WindowSearch*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search->processId || !IsWindowVisible(window)) return TRUE;
    char text[256];
    GetWindowTextA(window, text, sizeof text);
    if (strcmp(text, search->caption) != 0) return TRUE;
    search->found = window;
    return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: corvel-bench-timer <job file> <result file>\n");
        return 2;
    }
    FILE* jobs = fopen(argv[1], "rb");
    FILE* results = fopen(argv[2], "ab");
    if (!jobs || !results) return 2;

    std::vector<HANDLE> heldMutexes;
    char buffer[8192];
    while (fgets(buffer, sizeof buffer, jobs)) {
        std::string line = buffer;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (line.empty()) continue;
        std::vector<std::string> f = SplitTabs(line);
        if (f[0] == "mutex" && f.size() == 2) {
            heldMutexes.push_back(CreateMutexA(nullptr, TRUE, f[1].c_str()));
            continue;
        }
        bool windowJob = f[0] == "window" && f.size() == 5;
        if (!windowJob && !(f[0] == "run" && f.size() == 3)) {
            fprintf(stderr, "bad job line: %s\n", line.c_str());
            return 2;
        }

        PROCESS_INFORMATION process = {};
        LARGE_INTEGER begin, end;
        QueryPerformanceCounter(&begin);
        if (!Start(f.back(), process)) {
            fprintf(results, "%s start-failed %lu\n", f[1].c_str(), GetLastError());
            fflush(results);
            continue;
        }
        if (windowJob) {
            WindowSearch search = {process.dwProcessId, f[2].c_str(), nullptr};
            DWORD waited = 0;
            while (!search.found && waited < kWindowGiveUpMs) {
                EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
                if (search.found || WaitForSingleObject(process.hProcess, 1) == WAIT_OBJECT_0) break;
                ++waited;
            }
            QueryPerformanceCounter(&end);
            // Posted, not sent: the click ends a modal loop that a sent message would wait inside.
            if (search.found) PostMessageA(GetDlgItem(search.found, atoi(f[3].c_str())), BM_CLICK, 0, 0);
            DWORD exitCode = FinishAndClose(process);
            if (search.found)
                fprintf(results, "%s %.0f %lu\n", f[1].c_str(), Microseconds(begin, end), exitCode);
            else
                fprintf(results, "%s no-window %lu\n", f[1].c_str(), exitCode);
        } else {
            WaitForSingleObject(process.hProcess, kGiveUpMs);
            QueryPerformanceCounter(&end);
            DWORD exitCode = FinishAndClose(process);
            fprintf(results, "%s %.0f %lu\n", f[1].c_str(), Microseconds(begin, end), exitCode);
        }
        fflush(results);
    }
    for (HANDLE mutex : heldMutexes) CloseHandle(mutex);
    fclose(results);
    fclose(jobs);
    return 0;
}
