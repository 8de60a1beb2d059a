// Running ui_probe (the uninstaller's windows in a process of their own) and driving it: the
// shared steps of the dialog and progress-window tests.
#pragma once

#include <windows.h>

#include <map>
#include <string>

#include "tests/support/process.h"
#include "tests/support/sandbox.h"
#include "tests/support/window_driver.h"

namespace ui_test {

constexpr DWORD kWindowTimeoutMs = 10000;
// What ExitCodeOf gives when the probe did not end in time.
constexpr DWORD kStillRunning = 0xFFFFFFFF;

extern const char kProgressCaption[];
extern const char kProbeTitle[];

// One probe process; killed if it still runs when the session ends.
class ProbeSession {
public:
    ProbeSession() = default;
    ProbeSession(const ProbeSession&) = delete;
    ProbeSession& operator=(const ProbeSession&) = delete;

    // Starts `ui_probe <arguments> --report <sandbox>\report.txt`.
    bool Start(const std::string& arguments);
    HWND WaitForWindow(const std::string& caption) const;
    DWORD ExitCode();
    // The probe's report, read after it ended: key -> value.
    std::map<std::string, std::string> Report() const;
    DWORD Id() const { return process_.Id(); }

private:
    corvel_test::Sandbox sandbox_;
    corvel_test::ChildProcess process_;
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

// A synchronous message: returns once the target has handled it (false on time-out).
bool SendAndWait(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
HWND FocusOf(HWND window);
// Polls a control's text until it equals want; false after the window time-out.
bool WaitForControlText(HWND window, int controlId, const std::string& want);
// Whether the control has WS_VISIBLE itself, whatever its parent's state.
bool HasVisibleStyle(HWND window, int controlId);

// Lets the window paint, then saves the part of the display it covers as
// <win32 build dir>/screenshots/<name>.png. False when the capture failed.
bool SaveWindowScreenshot(HWND window, const std::string& name);

}  // namespace ui_test
