#include "ui/dialogs.h"

#include "core/process_state.h"

HFONT StatusFont;

namespace {

// The dialog font as the status control reports it, in bold.
void MakeStatusFontBold(HWND window) {
    HFONT dialogFont = reinterpret_cast<HFONT>(SendDlgItemMessageA(window, IDC_STATUS, WM_GETFONT, 0, 0));
    LOGFONTA record;
    // Without a whole record there is nothing to make a bold copy of.
    if (GetObjectA(dialogFont, sizeof(record), &record) != static_cast<int>(sizeof(record))) return;
    record.lfWeight = FW_BOLD;
    StatusFont = CreateFontIndirectA(&record);
    if (StatusFont) SendDlgItemMessageA(window, IDC_STATUS, WM_SETFONT, reinterpret_cast<WPARAM>(StatusFont), TRUE);
}

// Hides the modeless window (it is never destroyed) and asks the final loop to end the run as
// completed.
void CloseProgressDialog(HWND window) {
    EndDialog(window, 1);
    PostQuitMessage(kExitCompleted);
}

INT_PTR OnCommand(HWND window, WPARAM wParam) {
    if (HIWORD(wParam) != 0) return FALSE;
    switch (LOWORD(wParam)) {
    case IDC_DETAILS_BUTTON:
        ShowDetailsDialog(reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(window, GWLP_HINSTANCE)), window);
        return FALSE;
    case IDC_CLOSE:
        CloseProgressDialog(window);
        return TRUE;
    }
    return FALSE;
}

}  // namespace

INT_PTR CALLBACK ProgressDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        MakeStatusFontBold(window);
        return TRUE;
    case WM_COMMAND:
        return OnCommand(window, wParam);
    case WM_CLOSE:
        CloseProgressDialog(window);
        return FALSE;
    case WM_CTLCOLORSTATIC:
        SetBkColor(reinterpret_cast<HDC>(wParam), RGB(255, 255, 255));
        return reinterpret_cast<INT_PTR>(GetStockObject(WHITE_BRUSH));
    }
    return FALSE;
}
