#include "ui/progress_window.h"

#include "core/process_state.h"
#include "core/run_log.h"
#include "ui/dialogs.h"

namespace {

const char kTitleBefore[] = "Removing ";
const char kTitleAfter[] = " from your system...";
const char kCompletionText[] = "Uninstallation complete.";
const char kSomeFailedText[] = "\nSome elements couldn't be removed.";
const char kSomeQueuedText[] = "\nSome elements will be removed when Windows restarts.";
const char kLogFailedText[] = "\nThe log couldn't be written.";
const char kLogRefusedText[] = "\nThe log wasn't written: its path names a file of the product.";

}  // namespace

bool ProgressWindow::Open(HINSTANCE instance, const ByteString& productName) {
    window_ = CreateDialogParamA(instance, MAKEINTRESOURCEA(IDD_PROGRESS), nullptr, ProgressDialogProc, 0);
    if (!window_) return false;
    ByteString title(kTitleBefore);
    title.Append(productName);
    title.Append(kTitleAfter);
    if (const char* text = title.CStr()) SetDlgItemTextA(window_, IDC_TITLE, text);
    Note(PumpPendingMessages());
    return true;
}

void ProgressWindow::Note(PumpReport report) {
    // The first quit request decides the exit code.
    if (report.quitTaken && !quitTaken_) {
        quitTaken_ = true;
        quitCode_ = report.quitCode;
    }
}

void ProgressWindow::ShowStageMark(int checkMarkId) {
    if (window_) Note(ShowCheckMarkAndPump(window_, checkMarkId));
}

void ProgressWindow::ShowFinish() {
    if (!window_ || quitTaken_) return;
    completionText_.Assign(kCompletionText);
    EnableWindow(GetDlgItem(window_, IDC_CLOSE), TRUE);
    SendDlgItemMessageA(window_, IDC_CLOSE, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
    SetFocus(GetDlgItem(window_, IDC_CLOSE));
    if (AnyRemovalFailed()) completionText_.Append(kSomeFailedText);
    if (AnyRemovalQueued()) completionText_.Append(kSomeQueuedText);
    if (run_log::Failed()) completionText_.Append(run_log::Refused() ? kLogRefusedText : kLogFailedText);
    if (AnyRemovalFailed() || AnyRemovalQueued()) {
        HWND details = GetDlgItem(window_, IDC_DETAILS_BUTTON);
        EnableWindow(details, TRUE);
        ShowWindow(details, SW_SHOWNORMAL);
    }
    if (const char* text = completionText_.CStr()) SetDlgItemTextA(window_, IDC_STATUS, text);
}
