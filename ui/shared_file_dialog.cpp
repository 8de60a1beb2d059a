#include "ui/dialogs.h"

namespace {

void FillQuestion(HWND window, const char* path) {
    ByteString text("Shared file ");
    text.Append(path);
    text.Append(" doesn't seem to be used by any programs. Do you want to remove this file?");
    if (const char* question = text.CStr()) SetDlgItemTextA(window, IDC_SHARED_TEXT, question);
}

bool IsAnswer(int id) { return id >= IDC_YES && id <= IDC_NO_TO_ALL; }

}  // namespace

// Escape and the close box reach here as the cancel command and are ignored: only the four
// answers end the question.
INT_PTR CALLBACK SharedFileDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        FillQuestion(window, reinterpret_cast<const char*>(lParam));
        return TRUE;
    case WM_COMMAND:
        if (IsAnswer(LOWORD(wParam))) EndDialog(window, LOWORD(wParam));
        return FALSE;
    }
    return FALSE;
}

INT_PTR AskAboutUnusedSharedFile(HINSTANCE instance, HWND owner, const char* path) {
    return DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_SHARED_FILE), owner, SharedFileDialogProc,
                           reinterpret_cast<LPARAM>(path));
}
