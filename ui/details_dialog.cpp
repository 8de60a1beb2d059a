#include "core/process_state.h"
#include "ui/dialogs.h"
#include "ui/failure_text.h"

namespace {

void FillFailureText(HWND window) {
    ByteString text;
    ComposeFailureText(text, FailedFiles, FailedDirectories, FailedKeys, QueuedEntries);
    if (const char* terminated = text.CStr())
        SendDlgItemMessageA(window, IDC_DETAILS_TEXT, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(terminated));
    // Read-only rather than disabled, so that the paths can still be selected and copied.
    SendDlgItemMessageA(window, IDC_DETAILS_TEXT, EM_SETREADONLY, TRUE, 0);
}

}  // namespace

INT_PTR ShowDetailsDialog(HINSTANCE instance, HWND owner) {
    return DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_DETAILS), owner, DetailsDialogProc, 0);
}

INT_PTR CALLBACK DetailsDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        FillFailureText(window);
        return TRUE;
    case WM_COMMAND:
        // Escape arrives as IDCANCEL, not IDOK, so it leaves the dialog open.
        if (LOWORD(wParam) == IDOK) EndDialog(window, 1);
        return FALSE;
    case WM_CLOSE:
        EndDialog(window, 1);
        return FALSE;
    }
    return FALSE;
}
