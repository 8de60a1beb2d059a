#include "ui/dialogs.h"

PumpReport PumpPendingMessages() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE)) {
        if (GetMessageA(&message, nullptr, 0, 0) == 0) return PumpReport{true, static_cast<int>(message.wParam)};
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return PumpReport{false, 0};
}

PumpReport ShowStageMark(HWND progressWindow, int checkMarkId) {
    ShowWindow(GetDlgItem(progressWindow, checkMarkId), SW_SHOWNORMAL);
    return PumpPendingMessages();
}
