/*
 * Starts, waits for and ends one child process through a pair of handles and a pair of ids, which
 * are set by a successful start and cleared by Close. Kill comes before Close wherever both are
 * called, because Close gives up the handle that Kill needs to end the process and wait for it.
 * The watching wait at the end alternates between looking for the child's windows and a short wait
 * on its handle.
 */
#include "tools/driver/process.h"

#include <utility>

#include "tools/driver/window_driver.h"

namespace corvel_test {

ChildProcess::ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        Kill();
        Close();
        // Close has just nulled this object's members, so the swap leaves other empty and its
        // destructor has nothing to kill or close.
        std::swap(process_, other.process_);
        std::swap(thread_, other.thread_);
        std::swap(processId_, other.processId_);
        std::swap(threadId_, other.threadId_);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    Kill();
    Close();
}

bool ChildProcess::Start(const std::string& path, const std::string& arguments, const std::string& workingDirectory) {
    std::string commandLine = "\"" + path + "\"";
    if (!arguments.empty()) commandLine += " " + arguments;
    return StartRaw(path, commandLine, workingDirectory);
}

bool ChildProcess::StartRaw(const std::string& path, const std::string& commandLine, const std::string& workingDirectory) {
    Kill();
    Close();
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    // CreateProcessA takes a mutable command line, hence a copy of the const string.
    std::string writable = commandLine;
    if (!CreateProcessA(path.c_str(), &writable[0], nullptr, nullptr, FALSE, 0, nullptr,
                        workingDirectory.empty() ? nullptr : workingDirectory.c_str(), &startup, &info))
        return false;
    process_ = info.hProcess;
    thread_ = info.hThread;
    processId_ = info.dwProcessId;
    threadId_ = info.dwThreadId;
    return true;
}

bool ChildProcess::IsRunning() const { return process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }

// *exitCode is written only on success, and exitCode may be null when only the end matters.
bool ChildProcess::WaitForExit(DWORD timeoutMs, DWORD* exitCode) {
    if (!process_ || WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0) return false;
    DWORD code = 0;
    if (!GetExitCodeProcess(process_, &code)) return false;
    if (exitCode) *exitCode = code;
    return true;
}

void ChildProcess::Kill() {
    if (!IsRunning()) return;
    TerminateProcess(process_, 0xDEAD);
    // TerminateProcess only begins the ending; the wait, at most 5 s, lets the process be gone
    // before its handle is closed.
    WaitForSingleObject(process_, 5000);
}

void ChildProcess::Close() {
    if (thread_) CloseHandle(thread_);
    if (process_) CloseHandle(process_);
    thread_ = process_ = nullptr;
    processId_ = threadId_ = 0;
}

// The windows are looked at before the clock, so even a timeoutMs of 0 gives one look and one 20
// ms wait. That wait is also the pause between looks: a window that opens and closes within it can
// be missed. Each caption is read once, when its window is first seen.
WatchedExit WaitForExitWatchingWindows(ChildProcess& process, DWORD timeoutMs) {
    WatchedExit result;
    std::vector<HWND> seen;
    DWORD start = GetTickCount();
    for (;;) {
        for (HWND window : VisibleWindowsOf(process.Id())) {
            bool known = false;
            for (HWND s : seen) known = known || s == window;
            if (known) continue;
            seen.push_back(window);
            result.windowCaptions.push_back(WindowText(window));
        }
        if (process.WaitForExit(20, &result.exitCode)) {
            result.exited = true;
            return result;
        }
        if (GetTickCount() - start >= timeoutMs) return result;
    }
}

}  // namespace corvel_test
