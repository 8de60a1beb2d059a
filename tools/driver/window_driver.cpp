/*
 * Finds another process's windows, reads what they show and feeds them input. Both window lookups
 * go through one enumeration filtered by process id, and texts go through WindowText, whose
 * messages carry a time-out. Clicks, close requests and keys are posted, so success there means
 * queued and not handled; a caller then polls for the effect with one of the waits. A message
 * box's icon is judged by its colours on the real screen, which is why reading a box may move it
 * for a moment.
 */
#include "tools/driver/window_driver.h"

namespace corvel_test {

namespace {

constexpr DWORD kPollMs = 20;
constexpr UINT kSendTimeoutMs = 5000;

struct EnumRequest {
    DWORD processId;
    const std::string* caption;  // null: any caption
    std::vector<HWND> found;
};

// Returns TRUE even for windows it skips, because FALSE would end the enumeration. Owner and
// visibility are tested before the caption, since reading a caption sends a message that may take
// seconds on a busy window; windows of other processes are thus not sent one.
BOOL CALLBACK CollectWindow(HWND window, LPARAM parameter) {
    EnumRequest& request = *reinterpret_cast<EnumRequest*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != request.processId || !IsWindowVisible(window)) return TRUE;
    if (request.caption && WindowText(window) != *request.caption) return TRUE;
    request.found.push_back(window);
    return TRUE;
}

std::vector<HWND> FindWindows(DWORD processId, const std::string* caption) {
    EnumRequest request{processId, caption, {}};
    // EnumWindows returns only after the last callback, so a pointer to the local request stays
    // valid throughout.
    EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&request));
    return request.found;
}

// Counts the icon's red, blue and yellow pixels as the display shows them.
BoxIcon ClassifyPixels(const RECT& rect) {
    int width = rect.right - rect.left, height = rect.bottom - rect.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    // A negative height makes the bitmap top-down. At 32 bits a pixel the rows have no padding, so
    // one pointer can walk the whole picture.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
    // GDI may batch its drawing; the flush makes sure the copy has reached bits before they are
    // read directly.
    GdiFlush();
    int red = 0, blue = 0, yellow = 0;
    const BYTE* pixel = static_cast<const BYTE*>(bits);
    for (int i = 0; i < width * height; ++i, pixel += 4) {
        // Each pixel is stored as blue, green, red and an unused byte. Pure yellow (r 255, g 255,
        // b 0) fails the red test on its green and the blue test on its blue, and counts as
        // yellow; white passes none of the three.
        int b = pixel[0], g = pixel[1], r = pixel[2];
        if (r > 150 && g < 110 && b < 110) ++red;
        else if (b > 150 && r < 120) ++blue;
        else if (r > 180 && g > 150 && b < 90) ++yellow;
    }
    // A bitmap must not be deleted while selected into a device context, so the old one goes back
    // first.
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    // A colour has to cover more than a twentieth of the icon: for 32 x 32 that is 1024 / 20 = 51,
    // so at least 52 pixels. On a tie red wins over yellow, and yellow over blue.
    int enough = width * height / 20;
    if (red > enough && red >= blue && red >= yellow) return BoxIcon::Error;
    if (yellow > enough && yellow >= blue) return BoxIcon::Warning;
    if (blue > enough) return BoxIcon::Question;
    return BoxIcon::Unknown;
}

// Windows of parallel tests share the display, and what Wine reports as on top is not always
// what the X server shows. So, one capture at a time across all test processes, the box is
// moved for a moment so that its icon stands alone in the bottom-right corner of the screen,
// above every other window, and read there once it looks the same twice.
BoxIcon ClassifyIcon(HWND box, HWND icon) {
    RECT boxRect, iconRect;
    if (!GetWindowRect(box, &boxRect) || !GetWindowRect(icon, &iconRect)) return BoxIcon::Unknown;
    int width = iconRect.right - iconRect.left, height = iconRect.bottom - iconRect.top;
    if (width <= 0 || height <= 0 || width > 256 || height > 256) return BoxIcon::Unknown;
    // The name makes this one mutex shared by the test processes; a mutex without a name would
    // only serialize threads of this one.
    HANDLE lock = CreateMutexA(nullptr, FALSE, "CorvelTestIconCapture");
    if (!lock) return BoxIcon::Unknown;
    WaitForSingleObject(lock, 10000);
    int iconLeft = GetSystemMetrics(SM_CXSCREEN) - width - 8;
    int iconTop = GetSystemMetrics(SM_CYSCREEN) - height - 8;
    // The box is shifted by the distance the icon has to travel. With the box at x 100, its icon
    // at 130 and the target at 984, the box goes to 100 + 984 - 130 = 954, which puts the icon at
    // 984.
    SetWindowPos(box, HWND_TOPMOST, boxRect.left + iconLeft - iconRect.left, boxRect.top + iconTop - iconRect.top, 0, 0,
                 SWP_NOSIZE | SWP_NOACTIVATE);
    RECT moved = {iconLeft, iconTop, iconLeft + width, iconTop + height};
    BoxIcon seen = BoxIcon::Unknown, previous = BoxIcon::Unknown;
    for (int attempt = 0; attempt < 25; ++attempt) {
        Sleep(40);
        seen = ClassifyPixels(moved);
        // Unknown does not end the loop early, as the box may not be painted at its new place yet.
        // Since previous starts as Unknown, at least two captures are made; the sleeps add up to 1
        // s at most.
        if (seen == previous && seen != BoxIcon::Unknown) break;
        previous = seen;
    }
    SetWindowPos(box, HWND_NOTOPMOST, boxRect.left, boxRect.top, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
    ReleaseMutex(lock);
    CloseHandle(lock);
    return seen == previous ? seen : BoxIcon::Unknown;
}

}  // namespace

// The lookup comes before the clock, so a timeoutMs of 0 still looks once.
HWND WaitForWindow(DWORD processId, const std::string& caption, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    for (;;) {
        std::vector<HWND> found = FindWindows(processId, &caption);
        if (!found.empty()) return found.front();
        if (GetTickCount() - start >= timeoutMs) return nullptr;
        Sleep(kPollMs);
    }
}

std::vector<HWND> VisibleWindowsOf(DWORD processId) { return FindWindows(processId, nullptr); }

bool WaitForWindowGone(HWND window, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    while (IsWindow(window) && IsWindowVisible(window)) {
        if (GetTickCount() - start >= timeoutMs) return false;
        Sleep(kPollMs);
    }
    return true;
}

// Gives "" for a null window, a failed or timed-out message and a truly empty text alike, so
// callers cannot tell these apart.
std::string WindowText(HWND window) {
    if (!window) return "";
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutA(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &length)) return "";
    // Room for three bytes a character: a window of a UTF-8 process (the 64-bit stubs) answers in
    // its own code page, whose text may be longer than the length it gave in this one's.
    std::string text(3 * length + 1, '\0');
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutA(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(&text[0]), SMTO_ABORTIFHUNG,
                             kSendTimeoutMs, &copied))
        return "";
    // copied leaves out the terminating null. For a length of 10 the buffer has 31 bytes; an
    // answer of 12 trims it to 12, and one of 31 or more is held to 30.
    text.resize(copied < text.size() ? copied : text.size() - 1);
    return text;
}

// A missing control gives a null handle and so reads as "", like an empty one.
std::string ControlText(HWND window, int controlId) { return WindowText(GetDlgItem(window, controlId)); }

bool HasControl(HWND window, int controlId) { return GetDlgItem(window, controlId) != nullptr; }

// IsWindowVisible also requires every parent to be visible, so a control in a hidden window counts
// as hidden here, unlike in HasVisibleStyle.
bool IsControlVisible(HWND window, int controlId) {
    HWND control = GetDlgItem(window, controlId);
    return control && IsWindowVisible(control);
}

bool IsControlEnabled(HWND window, int controlId) {
    HWND control = GetDlgItem(window, controlId);
    return control && IsWindowEnabled(control);
}

LONG WindowStyle(HWND window) { return GetWindowLongA(window, GWL_STYLE); }

LONG ControlStyle(HWND window, int controlId) { return WindowStyle(GetDlgItem(window, controlId)); }

HWND OwnerOf(HWND window) { return GetWindow(window, GW_OWNER); }

MessageBoxContent ReadMessageBox(HWND box) {
    MessageBoxContent content;
    content.caption = WindowText(box);
    content.text = ControlText(box, kMessageBoxTextId);
    for (int id : {IDOK, IDCANCEL, IDYES, IDNO}) {
        HWND button = GetDlgItem(box, id);
        if (button && IsWindowVisible(button)) content.buttons.push_back(id);
    }
    HWND icon = GetDlgItem(box, kMessageBoxIconId);
    // Wine keeps the icon control of a box without icon, visible and empty.
    DWORD_PTR iconHandle = 0;
    if (icon && IsWindowVisible(icon))
        SendMessageTimeoutA(icon, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &iconHandle);
    // Without an icon handle the box is not moved or captured at all. A hidden icon control or an
    // unanswered STM_GETICON also leaves the handle 0 and gives None.
    content.icon = iconHandle ? ClassifyIcon(box, icon) : BoxIcon::None;
    content.owner = OwnerOf(box);
    return content;
}

const char* BoxIconName(BoxIcon icon) {
    switch (icon) {
    case BoxIcon::None: return "none";
    case BoxIcon::Error: return "error";
    case BoxIcon::Question: return "question";
    case BoxIcon::Warning: return "warning";
    case BoxIcon::Unknown: break;
    }
    return "unknown";
}

bool PressButton(HWND window, int controlId) {
    HWND button = GetDlgItem(window, controlId);
    return button && PostMessageA(button, BM_CLICK, 0, 0);
}

bool PostCloseRequest(HWND window, bool asSystemCommand) {
    if (asSystemCommand) return PostMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    return PostMessageA(window, WM_CLOSE, 0, 0);
}

bool PostKey(HWND window, WORD virtualKey) {
    GUITHREADINFO info = {};
    info.cbSize = sizeof(info);
    DWORD thread = GetWindowThreadProcessId(window, nullptr);
    // Dialog keys are handled by way of the focused control, so that is the target; the window
    // itself is used when its thread has no focus.
    HWND target = GetGUIThreadInfo(thread, &info) && info.hwndFocus ? info.hwndFocus : window;
    // The low word is a repeat count of 1. The two top bits of the key-up mark a key that was down
    // and is now being released.
    return PostMessageA(target, WM_KEYDOWN, virtualKey, 1) && PostMessageA(target, WM_KEYUP, virtualKey, 0xC0000001);
}

bool HasVisibleStyle(HWND window, int controlId) { return (ControlStyle(window, controlId) & WS_VISIBLE) != 0; }

bool WaitForControlText(HWND window, int controlId, const std::string& want, DWORD timeoutMs) {
    return WaitUntil([&] { return ControlText(window, controlId) == want; }, timeoutMs);
}

HWND FocusOf(HWND window) {
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    return GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info) ? info.hwndFocus : nullptr;
}

// The handler's own result is dropped; true says only that the message was processed in time.
bool SendAndWait(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    DWORD_PTR result = 0;
    return SendMessageTimeoutA(window, message, wParam, lParam, SMTO_ABORTIFHUNG, 15000, &result) != 0;
}

// The condition is tested before the clock, so it runs at least once, and a slow condition can
// overrun timeoutMs. The unsigned subtraction stays right when the tick count wraps: from
// 0xFFFFFFF0 to 0x10 gives 32 ms.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    for (;;) {
        if (condition()) return true;
        if (GetTickCount() - start >= timeoutMs) return false;
        Sleep(kPollMs);
    }
}

}  // namespace corvel_test
