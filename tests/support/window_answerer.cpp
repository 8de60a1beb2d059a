/*
 * Answers windows of the test's own process from a background thread, so that code blocked on them
 * can go on. From construction to destruction the thread looks for a visible window with the
 * caption, records its text, clicks a button and waits until the window is gone. The lock covers
 * the recorded texts, which may be read meanwhile.
 */
#include "tests/support/window_answerer.h"

namespace corvel_test {

WindowAnswerer::WindowAnswerer(const std::string& caption, std::vector<int> answers, int fallback, int textId)
    : caption_(caption), answers_(std::move(answers)), fallback_(fallback), textId_(textId), thread_([this] { Run(); }) {}

WindowAnswerer::~WindowAnswerer() {
    // The thread looks at the flag between steps, so the join can last as long as the text
    // request's limit of 5 seconds.
    stop_ = true;
    thread_.join();
}

std::vector<std::string> WindowAnswerer::Texts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
}

namespace {

struct WindowSearch {
    const std::string* caption;
    HWND found;
};

BOOL CALLBACK MatchWindow(HWND window, LPARAM lParam) {
    WindowSearch* search = reinterpret_cast<WindowSearch*>(lParam);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process != GetCurrentProcessId() || !IsWindowVisible(window)) return TRUE;
    char text[256] = "";
    GetWindowTextA(window, text, sizeof text);
    if (*search->caption != text) return TRUE;
    search->found = window;
    return FALSE;
}

}  // namespace

void WindowAnswerer::Run() {
    size_t next = 0;
    while (!stop_) {
        WindowSearch search = {&caption_, nullptr};
        EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
        if (!search.found) {
            Sleep(10);
            continue;
        }
        char text[1024] = "";
        DWORD_PTR got = 0;
        SendMessageTimeoutA(GetDlgItem(search.found, textId_), WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text),
                            SMTO_ABORTIFHUNG, 5000, &got);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            texts_.push_back(text);
        }
        // With answers {6, 7} and fallback 2, the first window gets 6, the second 7 and each later
        // one 2.
        int answer = next < answers_.size() ? answers_[next++] : fallback_;
        // Posted, not sent, so that a click which opens another window does not hold this thread
        // up.
        PostMessageA(GetDlgItem(search.found, answer), BM_CLICK, 0, 0);
        while (!stop_ && IsWindow(search.found) && IsWindowVisible(search.found)) Sleep(5);
    }
}

}  // namespace corvel_test
