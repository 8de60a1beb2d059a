// Answers the modal windows of this process with an exact caption from a second thread, while
// the thread under test sits in their modal loops (tests that call a stage or a dialog directly
// instead of running the uninstaller): for each one it reads the text of the control textId
// (0xFFFF for a message box), then posts a click on the next of answers, or on fallback once
// answers are used up, so that an unexpected question cannot hang the test. Stops when
// destroyed.
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvel_test {

class WindowAnswerer {
public:
    WindowAnswerer(const std::string& caption, std::vector<int> answers, int fallback, int textId);
    WindowAnswerer(const WindowAnswerer&) = delete;
    WindowAnswerer& operator=(const WindowAnswerer&) = delete;
    ~WindowAnswerer();

    // The texts of the windows answered so far, in order.
    std::vector<std::string> Texts() const;
    size_t Asked() const { return Texts().size(); }

private:
    void Run();

    std::string caption_;
    std::vector<int> answers_;
    int fallback_;
    int textId_;
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace corvel_test
