#include "ui/progress_window.h"

PumpReport PumpPendingMessages() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE)) {
        if (GetMessageA(&message, nullptr, 0, 0) == 0) return PumpReport{true, static_cast<int>(message.wParam)};
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return PumpReport{false, 0};
}

PumpReport ShowCheckMarkAndPump(HWND progressWindow, int checkMarkId) {
    ShowWindow(GetDlgItem(progressWindow, checkMarkId), SW_SHOWNORMAL);
    return PumpPendingMessages();
}

int ProgressWindow::RunFinalLoop() {
    // The pump's GetMessageA already removed that WM_QUIT from the queue; without this check the
    // loop would wait for another.
    if (quitTaken_) return quitCode_;
    MSG message;
    for (;;) {
        if (!PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE)) {
            WaitMessage();
            continue;
        }
        if (GetMessageA(&message, nullptr, 0, 0) == 0) return static_cast<int>(message.wParam);
        // Enter presses Close, Tab moves between the buttons.
        if (!IsDialogMessageA(window_, &message)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
}
