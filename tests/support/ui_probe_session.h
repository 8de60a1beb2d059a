// Running ui_probe (a small program of tests/ui that shows the uninstaller's windows through the
// product's own window code, in a process of its own) and driving it.
#pragma once

#include <windows.h>

#include <map>
#include <string>

#include "tests/support/sandbox.h"
#include "tools/driver/process.h"

namespace corvel_test {

// What ProbeSession::ExitCode gives when the probe did not end in time.
constexpr DWORD kStillRunning = 0xFFFFFFFF;
// The progress window's title line in the probe.
extern const char kProbeTitle[];

// One probe process; killed if it still runs when the session ends.
class ProbeSession {
public:
    ProbeSession() = default;
    ProbeSession(const ProbeSession&) = delete;
    ProbeSession& operator=(const ProbeSession&) = delete;

    // Starts `ui_probe <arguments> --report <sandbox>\report.txt`.
    bool Start(const std::string& arguments);
    // A window of the probe with exactly this caption, or null after the window time-out.
    HWND WaitForWindow(const std::string& caption) const;
    DWORD ExitCode();
    // The probe's report, read after it ended: key -> value.
    std::map<std::string, std::string> Report() const;
    DWORD Id() const { return process_.Id(); }

private:
    Sandbox sandbox_;
    ChildProcess process_;
};

// The go/shown handshake of `ui_probe progress --stepped NAME`: each Step lets the probe show one
// more check mark and returns once it has.
class StepEvents {
public:
    StepEvents();
    StepEvents(const StepEvents&) = delete;
    StepEvents& operator=(const StepEvents&) = delete;
    ~StepEvents();
    const std::string& Name() const { return name_; }
    bool Step();
    // Lets the probe go on after its last mark.
    bool Release();

private:
    std::string name_;
    HANDLE go_;
    HANDLE shown_;
};

}  // namespace corvel_test
