/*
 * Launches the probe executable under Wine as a child process and gives tests the means to watch
 * and drive its windows from outside. A session creates a sandbox directory, hands the probe a
 * report path inside it, and later parses that file into key and value pairs; the exit code is
 * fetched first, because that call waits for the process to end. A pair of named events lets a
 * test advance the probe step by step. The free helpers send messages, poll control text and read
 * focus or style across the process boundary, and one captures a window's area of the display as a
 * PNG.
 */
#include "tests/ui/probe_session.h"

#include <stdio.h>

namespace ui_test {

const char kProgressCaption[] = "Corvel Uninstaller";
const char kProbeTitle[] = "Removing Probe Product from your system...";

bool ProbeSession::Start(const std::string& arguments) {
    if (!corvel_test::MakeDirectories(sandbox_.Root())) return false;
    return process_.Start(corvel_test::WinePathOfUnix(UI_PROBE_UNIX_PATH),
                          arguments + " --report \"" + sandbox_.Path("report.txt") + "\"");
}

HWND ProbeSession::WaitForWindow(const std::string& caption) const {
    return corvel_test::WaitForWindow(process_.Id(), caption, kWindowTimeoutMs);
}

DWORD ProbeSession::ExitCode() {
    DWORD code = kStillRunning;
    if (!process_.WaitForExit(kWindowTimeoutMs, &code)) return kStillRunning;
    return code;
}

std::map<std::string, std::string> ProbeSession::Report() const {
    std::map<std::string, std::string> values;
    std::string text = corvel_test::ReadFileOrEmpty(sandbox_.Path("report.txt"));
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a newline still counts.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        size_t equals = line.find('=');
        // Splits at the first equals sign, so "a=b=c" gives key "a" and value "b=c". A line
        // without one is skipped, and a repeated key keeps its last value.
        if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
        start = end + 1;
    }
    return values;
}

StepEvents::StepEvents() {
    static int serial = 0;
    // The process id separates test programs running side by side, the serial separates objects
    // within one.
    name_ = "corvel-ui-probe-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++serial);
    // Auto-reset and initially unsignalled: one SetEvent lets exactly one wait through.
    go_ = CreateEventA(nullptr, FALSE, FALSE, (name_ + ".go").c_str());
    shown_ = CreateEventA(nullptr, FALSE, FALSE, (name_ + ".shown").c_str());
}

StepEvents::~StepEvents() {
    if (go_) CloseHandle(go_);
    if (shown_) CloseHandle(shown_);
}

bool StepEvents::Step() {
    return go_ && shown_ && SetEvent(go_) && WaitForSingleObject(shown_, kWindowTimeoutMs) == WAIT_OBJECT_0;
}

bool StepEvents::Release() { return go_ && SetEvent(go_); }

bool SendAndWait(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    DWORD_PTR result = 0;
    return SendMessageTimeoutA(window, message, wParam, lParam, SMTO_ABORTIFHUNG, kWindowTimeoutMs, &result) != 0;
}

HWND FocusOf(HWND window) {
    // GetFocus would see only the calling thread's queue, hence the query by the window's thread.
    GUITHREADINFO info = {};
    info.cbSize = sizeof(info);
    return GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info) ? info.hwndFocus : nullptr;
}

bool WaitForControlText(HWND window, int controlId, const std::string& want) {
    DWORD start = GetTickCount();
    while (corvel_test::ControlText(window, controlId) != want) {
        if (GetTickCount() - start >= kWindowTimeoutMs) return false;
        Sleep(20);
    }
    return true;
}

bool HasVisibleStyle(HWND window, int controlId) {
    return (corvel_test::ControlStyle(window, controlId) & WS_VISIBLE) != 0;
}

bool SaveWindowScreenshot(HWND window, const std::string& name) {
    // The capture crops the root window, so anything lying above this window would end up in the
    // picture.
    SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    // The window's own thread paints and hands the picture to the X server in its own time.
    Sleep(500);
    RECT rect;
    if (!GetWindowRect(window, &rect)) return false;
    std::string unixDirectory = std::string(UI_SCREENSHOT_UNIX_DIR);
    corvel_test::MakeDirectories(corvel_test::WinePathOfUnix(unixDirectory));
    char crop[64];
    // A window from (100,50) to (434,268) gives "334x218+100+50".
    snprintf(crop, sizeof(crop), "%ldx%ld+%ld+%ld", rect.right - rect.left, rect.bottom - rect.top, rect.left, rect.top);
    std::string unixPath = unixDirectory + "/" + name + ".png";
    std::string winePath = corvel_test::WinePathOfUnix(unixPath);
    // The file's existence is the success signal below, so an old picture has to go first.
    DeleteFileA(winePath.c_str());
    // Wine starts a Unix program given by its Z:\ path, with the bed's DISPLAY, but gives no
    // handle to wait on: the picture is written aside and moved into place when it is whole.
    std::string script = "import -window root -crop " + std::string(crop) + " +repage png:" + unixPath + ".part && mv " +
                         unixPath + ".part " + unixPath;
    corvel_test::ChildProcess shell;
    if (!shell.StartRaw(corvel_test::WinePathOfUnix("/bin/sh"), "sh -c \"" + script + "\"")) return false;
    for (DWORD start = GetTickCount(); GetTickCount() - start < 20000; Sleep(50))
        if (corvel_test::FileExists(winePath)) return true;
    return false;
}

}  // namespace ui_test
