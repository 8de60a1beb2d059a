// A child process that the test owns: started by its C:\ path, waited for with a time-out,
// killed (and waited for) when the owner goes away still running.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace corvel_test {

class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ~ChildProcess();

    // Starts path with the command line "\"path\" arguments" (or exactly commandLine when
    // rawCommandLine), inheriting the environment; workingDirectory empty inherits the test's.
    bool Start(const std::string& path, const std::string& arguments, const std::string& workingDirectory = "");
    bool StartRaw(const std::string& path, const std::string& commandLine, const std::string& workingDirectory = "");

    bool IsStarted() const { return process_ != nullptr; }
    DWORD Id() const { return processId_; }
    DWORD MainThreadId() const { return threadId_; }
    HANDLE Handle() const { return process_; }
    bool IsRunning() const;
    // True with *exitCode when the process ended within timeoutMs.
    bool WaitForExit(DWORD timeoutMs, DWORD* exitCode);
    void Kill();

private:
    void Close();

    HANDLE process_ = nullptr;
    HANDLE thread_ = nullptr;
    DWORD processId_ = 0;
    DWORD threadId_ = 0;
};

// Waits for the process to end while watching for its windows: the captions of every visible
// top-level window that it showed in the meantime are collected (a silent run must show none;
// a run that blocks on a box would otherwise only time out).
struct WatchedExit {
    bool exited = false;
    DWORD exitCode = 0;
    std::vector<std::string> windowCaptions;
};
WatchedExit WaitForExitWatchingWindows(ChildProcess& process, DWORD timeoutMs);

}  // namespace corvel_test
