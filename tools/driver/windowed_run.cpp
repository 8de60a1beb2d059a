/*
 * Plays the user of a windowed run from its first question to its exit. The main loop polls the
 * process's visible windows, recognizes each by the controls it holds, and answers the questions
 * until the progress window shows a status text; then Details is read and the window closed. What
 * was seen gathers in one DrivenRun, while the observer hears of each step before the matching
 * button is pressed. A requested stop returns at once, leaving the process running and its window
 * open for the caller. The smaller functions before it perform single steps for callers that drive
 * a run themselves.
 */
#include "tools/driver/windowed_run.h"

#include <string.h>

#include <set>
#include <sstream>

#include "tools/driver/window_driver.h"

namespace corvel_test {

const char kUninstallerCaption[] = "Corvel Uninstaller";

namespace {

const char kBackupQuestionStart[] = "Corvel Installer has taken backup copies";
const char kConfirmationStart[] = "This will remove ";

HWND FindWindowWithControl(DWORD processId, int controlId) {
    for (HWND window : VisibleWindowsOf(processId))
        if (HasControl(window, controlId)) return window;
    return nullptr;
}

HWND WaitForWindowWithControl(DWORD processId, int controlId) {
    HWND found = nullptr;
    // The assignment inside the condition keeps the latest lookup, so found is the window on
    // success and null after the time-out.
    WaitUntil([&] { return (found = FindWindowWithControl(processId, controlId)) != nullptr; }, kWindowTimeoutMs);
    return found;
}

// A text shorter than the prefix simply does not match; position 0 is valid even for an empty
// text.
bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, strlen(prefix), prefix) == 0;
}

// Gives 0 for points that are not tied to a check mark, which turns off the check-mark test in the
// drive loop.
int CheckMarkOf(WindowedPoint point) {
    switch (point) {
    case WindowedPoint::kMarkShared: return IDC_CHECK_SHARED;
    case WindowedPoint::kMarkBackups: return IDC_CHECK_BACKUPS;
    case WindowedPoint::kMarkFiles: return IDC_CHECK_FILES;
    case WindowedPoint::kMarkDirectories: return IDC_CHECK_DIRECTORIES;
    case WindowedPoint::kMarkRegistry: return IDC_CHECK_REGISTRY;
    default: return 0;
    }
}

}  // namespace

HWND WaitForProgressWindow(DWORD processId) { return WaitForWindowWithControl(processId, IDC_TITLE); }

HWND WaitForMessageBox(DWORD processId) { return WaitForWindowWithControl(processId, kMessageBoxTextId); }

// The caption alone is not enough: the window must also hold a message box's text control, or
// nothing is pressed.
bool ConfirmRemoval(DWORD processId, int answer) {
    HWND box = WaitForWindow(processId, kUninstallerCaption, kWindowTimeoutMs);
    if (!box || !HasControl(box, kMessageBoxTextId)) return false;
    return PressButton(box, answer);
}

bool WaitForCompletion(HWND progress) {
    // An empty status means still at work. A read that fails also gives "", so a busy window just
    // leads to another poll.
    return WaitUntil([&] { return !ControlText(progress, IDC_STATUS).empty(); }, kWindowTimeoutMs);
}

// The text is fetched before OK is pressed, because it goes away with the window. *text is left
// alone when Details does not open, but is already set if only the closing fails.
bool ReadDetails(DWORD processId, HWND progress, std::string* text) {
    if (!PressButton(progress, IDC_DETAILS_BUTTON)) return false;
    HWND details = WaitForWindow(processId, "Details", kWindowTimeoutMs);
    if (!details) return false;
    *text = ControlText(details, IDC_DETAILS_TEXT);
    return PressButton(details, IDOK) && WaitForWindowGone(details, kWindowTimeoutMs);
}

// Focus counts only while the window is active, so each poll that finds it inactive asks for the
// foreground again. After the time-out the last focus seen is returned, which may differ from
// want, or null if there was none.
HWND FocusOnceActive(HWND window, HWND want) {
    DWORD thread = GetWindowThreadProcessId(window, nullptr);
    HWND focus = nullptr;
    WaitUntil(
        [&] {
            GUITHREADINFO gui = {};
            gui.cbSize = sizeof gui;
            if (GetGUIThreadInfo(thread, &gui) && gui.hwndActive == window) {
                focus = gui.hwndFocus;
                if (focus == want) return true;
            } else {
                SetForegroundWindow(window);
            }
            return false;
        },
        kWindowTimeoutMs);
    return focus;
}

// Keeps the item lines and drops blank lines and headings. "Couldn't remove:\r\nC:\\a.txt\r\n\r\n"
// gives the single entry C:\a.txt; getline leaves the \r, which has to go before the test for an
// empty line.
std::vector<std::string> DetailsEntries(const std::string& details) {
    std::vector<std::string> entries;
    std::istringstream in(details);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.compare(0, 9, "Couldn't ") == 0) continue;
        entries.push_back(line);
    }
    return entries;
}

// The handle is only lent; run keeps ownership and must outlive the call.
DrivenRun DriveWindowedRun(ChildProcess& run, const Answers& answers) {
    return DriveWindowedProcess(run.Id(), run.Handle(), answers);
}

DrivenRun DriveWindowedProcess(DWORD processId, HANDLE process, const Answers& answers) {
    DrivenRun result;
    auto running = [&] { return WaitForSingleObject(process, 0) == WAIT_TIMEOUT; };
    auto tell = [&](DriveStep step, HWND window, const std::string& text, int answer) {
        if (answers.observer) answers.observer(DriveEvent{step, window, text, answer});
    };
    // Records and returns the comparison in one go, so a caller that gets true can return result
    // with stopped already set.
    auto stop = [&](WindowedPoint point) { return result.stopped = answers.stopAt == point; };
    int sharedAnswer = answers.sharedFile;
    bool answeredForAll = false;
    // A posted click takes effect later, so an answered window can still be visible on the next
    // pass; this set keeps it from being answered twice.
    std::set<HWND> answered;
    HWND progress = nullptr;
    int mark = CheckMarkOf(answers.stopAt);
    DWORD start = GetTickCount();
    while (GetTickCount() - start < answers.timeoutMs && running()) {
        if (!progress) progress = FindWindowWithControl(processId, IDC_TITLE);
        // Tested before the status, so that a run whose mark and status appear between two polls
        // still stops at the mark.
        if (progress && mark && IsControlVisible(progress, mark)) {
            result.stopped = true;
            return result;
        }
        if (progress && !ControlText(progress, IDC_STATUS).empty()) {
            result.finished = true;
            break;
        }
        for (HWND window : VisibleWindowsOf(processId)) {
            if (answered.count(window)) continue;
            if (HasControl(window, IDC_SHARED_TEXT)) {
                if (stop(WindowedPoint::kSharedQuestion)) return result;
                ++result.sharedQuestions;
                if (answeredForAll) result.problems.push_back("asked again after an answer for all");
                tell(DriveStep::kAsked, window, ControlText(window, IDC_SHARED_TEXT), sharedAnswer);
                PressButton(window, sharedAnswer);
                // With IDC_YES_TO_ALL the first question sets this flag, and a second one is then
                // reported as a problem. With IDC_YES it stays false and further questions are
                // expected.
                answeredForAll = sharedAnswer == IDC_YES_TO_ALL || sharedAnswer == IDC_NO_TO_ALL;
                answered.insert(window);
            } else if (HasControl(window, kMessageBoxTextId)) {
                std::string text = ControlText(window, kMessageBoxTextId);
                // A box with neither known beginning gets OK, so the run can go on, but is noted
                // as a problem.
                int answer = IDOK;
                if (StartsWith(text, kBackupQuestionStart)) {
                    if (stop(WindowedPoint::kBackupQuestion)) return result;
                    ++result.backupQuestions;
                    answer = answers.backups;
                } else if (StartsWith(text, kConfirmationStart)) {
                    if (stop(WindowedPoint::kConfirmation)) return result;
                    answer = answers.confirmation;
                } else {
                    result.problems.push_back("unexpected box: " + text);
                }
                tell(DriveStep::kAsked, window, text, answer);
                PressButton(window, answer);
                answered.insert(window);
            }
        }
        Sleep(10);
    }
    // Without a finish the loop ended because the process exited or the time ran out; no button is
    // pressed, and the exit is still awaited below.
    if (!result.finished) {
        result.problems.push_back("the run did not reach its finish");
    } else {
        result.status = ControlText(progress, IDC_STATUS);
        // The status is stored before this stop, so a caller that stops here has it; detailsShown
        // is not yet filled in.
        if (stop(WindowedPoint::kFinish)) return result;
        tell(DriveStep::kFinished, progress, result.status, 0);
        result.detailsShown = IsControlVisible(progress, IDC_DETAILS_BUTTON);
        if (answers.openDetails && result.detailsShown) {
            PressButton(progress, IDC_DETAILS_BUTTON);
            HWND details = WaitForWindow(processId, "Details", kWindowTimeoutMs);
            if (details) {
                result.details = ControlText(details, IDC_DETAILS_TEXT);
                if (stop(WindowedPoint::kDetails)) return result;
                tell(DriveStep::kDetailsOpen, details, result.details, IDOK);
                PressButton(details, IDOK);
                // Details has to be gone before Close is pressed, so that the click does not reach
                // the progress window while the other is still open.
                WaitForWindowGone(details, kWindowTimeoutMs);
            } else {
                result.problems.push_back("Details did not open");
            }
        }
        tell(DriveStep::kClosing, progress, "", IDC_CLOSE);
        PressButton(progress, IDC_CLOSE);
    }
    // The exit gets what is left of the total: 30000 ms spent of 120000 leaves 90000. Once the
    // total is used up it still gets 1 s. exited needs both the end of the process and a readable
    // exit code.
    DWORD spent = GetTickCount() - start;
    result.exited = WaitForSingleObject(process, spent < answers.timeoutMs ? answers.timeoutMs - spent : 1000) ==
                        WAIT_OBJECT_0 &&
                    GetExitCodeProcess(process, &result.exitCode);
    return result;
}

}  // namespace corvel_test
