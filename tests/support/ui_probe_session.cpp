#include "tests/support/ui_probe_session.h"

#include "tests/support/product.h"
#include "tools/driver/window_driver.h"

namespace corvel_test {

const char kProbeTitle[] = "Removing Probe Product from your system...";

bool ProbeSession::Start(const std::string& arguments) {
    return process_.Start(WinePathOfUnix(CORVEL_UI_PROBE_UNIX_PATH),
                          arguments + " --report \"" + sandbox_.Path("report.txt") + "\"");
}

HWND ProbeSession::WaitForWindow(const std::string& caption) const {
    // Qualified because the member's own name hides the free function.
    return corvel_test::WaitForWindow(process_.Id(), caption, kWindowTimeoutMs);
}

DWORD ProbeSession::ExitCode() {
    DWORD code = kStillRunning;
    if (!process_.WaitForExit(kWindowTimeoutMs, &code)) return kStillRunning;
    return code;
}

std::map<std::string, std::string> ProbeSession::Report() const {
    std::map<std::string, std::string> values;
    std::string text = ReadFileOrEmpty(sandbox_.Path("report.txt"));
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        size_t equals = line.find('=');
        // Splits at the first equals sign, so "a=b=c" gives a the value "b=c"; a line without one
        // is skipped.
        if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
        start = end + 1;
    }
    return values;
}

StepEvents::StepEvents() {
    static int serial = 0;
    name_ = "corvel-ui-probe-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++serial);
    // Both events reset themselves once a wait is satisfied, so one signal serves one Step.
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

}  // namespace corvel_test
