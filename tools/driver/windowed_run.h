// Driving a windowed run of the uninstaller: its steps one at a time (the confirmation, the
// progress window, the finish, Details, Close) for tests that look at each, and a whole run
// driven with fixed answers for tests and tools that only want it done.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "tools/driver/process.h"
#include "ui/resource_ids.h"

namespace corvel_test {

// Time-outs that suit Wine on a loaded machine; a test that waits longer is waiting for a
// window that will never come.
constexpr DWORD kWindowTimeoutMs = 15000;
constexpr DWORD kExitTimeoutMs = 30000;

// The caption of every message box the uninstaller shows.
extern const char kUninstallerCaption[];

// The progress window and the uninstaller's message boxes share one caption: the progress
// window is the one with a title line. Null after the window time-out.
HWND WaitForProgressWindow(DWORD processId);
// A visible message box of the process (any caption), or null after the window time-out.
HWND WaitForMessageBox(DWORD processId);
// Answers the start-up confirmation; false when it did not come.
bool ConfirmRemoval(DWORD processId, int answer = IDYES);
// The status line is set last at the finish.
bool WaitForCompletion(HWND progress);
// Presses Details, reads the dialog's text into *text, presses its OK and waits for it to go.
bool ReadDetails(DWORD processId, HWND progress, std::string* text);

// The keyboard focus of the window's thread once the window is the active one. Windows of
// parallel tests take the activation from each other, and a thread whose window is not active
// has no focus at all: the window is made active (again, while another takes it) until the
// thread's active window is window and its focus is want, or until the window time-out. Gives
// the focus last seen while window was active, null when it never was.
HWND FocusOnceActive(HWND window, HWND want);

// The lines of a Details text that name paths (its headings and empty lines left out).
std::vector<std::string> DetailsEntries(const std::string& details);

// Points of a windowed run at which the driver stops driving it (to kill it there, say).
enum class WindowedPoint {
    kEnd,  // drive it to its end: Close pressed
    kConfirmation,
    kSharedQuestion,
    kBackupQuestion,
    kMarkShared,
    kMarkBackups,
    kMarkFiles,
    kMarkDirectories,
    kMarkRegistry,
    kFinish,   // the completion status is shown
    kDetails,  // the Details dialog is open at the finish
};

// What the driver tells an observer on its way, before it acts: a question and the answer it
// is about to give, the finish (window: the progress window), the open Details dialog (its
// text), and Close about to be pressed.
enum class DriveStep { kAsked, kFinished, kDetailsOpen, kClosing };
struct DriveEvent {
    DriveStep step;
    HWND window;
    std::string text;
    int answer;  // kAsked: the button about to be pressed
};

struct Answers {
    int confirmation = IDYES;
    // Pressed on every shared-file question: IDC_YES, IDC_NO, IDC_YES_TO_ALL or IDC_NO_TO_ALL.
    int sharedFile = IDC_YES_TO_ALL;
    int backups = IDNO;
    bool openDetails = true;  // at the finish, when Details is shown
    WindowedPoint stopAt = WindowedPoint::kEnd;
    DWORD timeoutMs = 60000;  // for the whole run, its end included
    std::function<void(const DriveEvent&)> observer;
};

// What a driven run showed on its way. Any box other than the confirmation and the backup
// question is pressed OK and counted as a problem.
struct DrivenRun {
    bool stopped = false;   // the stop point was reached
    bool finished = false;  // the completion status appeared
    bool exited = false;
    DWORD exitCode = 0;
    std::string status;   // IDC_STATUS at the finish
    bool detailsShown = false;  // the Details button at the finish
    std::string details;        // the Details text, empty when no Details button
    int sharedQuestions = 0;
    int backupQuestions = 0;
    std::vector<std::string> problems;  // anything unexpected met on the way
};
DrivenRun DriveWindowedRun(ChildProcess& run, const Answers& answers = Answers());
// The same for a process that the test did not start itself.
DrivenRun DriveWindowedProcess(DWORD processId, HANDLE process, const Answers& answers = Answers());

}  // namespace corvel_test
