// Finding and driving the windows of another process under the same Wine server.
//
// Every lookup is by process id, so tests running in parallel in one prefix never see each
// other's windows. Texts are read with WM_GETTEXT (GetWindowTextA gives "" across processes),
// sent with a time-out so that a target busy in a stage cannot hang the test. Buttons are
// pressed by posting BM_CLICK: a sent BM_CLICK would block while the click opens a modal box.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace corvel_test {

// Message box child ids as Wine's (and Windows') message box template gives them.
constexpr int kMessageBoxTextId = 0xFFFF;
constexpr int kMessageBoxIconId = 0x0440;

// Polls condition every 20 ms until it holds (true) or timeoutMs have passed (false).
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs);

// The visible top-level windows of processId whose caption is exactly caption, or null after
// timeoutMs. Polls every 20 ms.
HWND WaitForWindow(DWORD processId, const std::string& caption, DWORD timeoutMs);
// Polls condition every 20 ms until it holds (true) or timeoutMs have passed (false).
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs);

// The visible top-level windows of processId right now, whatever their caption.
std::vector<HWND> VisibleWindowsOf(DWORD processId);
// True once window is destroyed or hidden, false after timeoutMs.
bool WaitForWindowGone(HWND window, DWORD timeoutMs);

std::string WindowText(HWND window);  // caption of a top-level window, text of a control
std::string ControlText(HWND window, int controlId);
bool IsControlVisible(HWND window, int controlId);
bool IsControlEnabled(HWND window, int controlId);
bool HasControl(HWND window, int controlId);
LONG WindowStyle(HWND window);
LONG ControlStyle(HWND window, int controlId);
HWND OwnerOf(HWND window);

// What a message box shows. buttons holds the ids present among IDOK, IDCANCEL, IDYES, IDNO in
// that order (e.g. {IDYES, IDNO}).
// Question stands for any blue icon: Wine draws the question mark and the information sign alike.
enum class BoxIcon { None, Error, Question, Warning, Unknown };
struct MessageBoxContent {
    std::string caption;
    std::string text;
    std::vector<int> buttons;
    BoxIcon icon = BoxIcon::Unknown;
    HWND owner = nullptr;
};
MessageBoxContent ReadMessageBox(HWND box);
const char* BoxIconName(BoxIcon icon);

// Whether the control has WS_VISIBLE itself, whatever its parent's state.
bool HasVisibleStyle(HWND window, int controlId);
// Polls a control's text until it equals want; false after timeoutMs.
bool WaitForControlText(HWND window, int controlId, const std::string& want, DWORD timeoutMs);
// The keyboard focus of the window's thread (null while none of its windows is active).
HWND FocusOf(HWND window);
// A synchronous message: returns once the target has handled it (false after 15 s, or when the
// target hangs).
bool SendAndWait(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

// Posts BM_CLICK to the button: returns at once, the click happens in the target's own loop.
bool PressButton(HWND window, int controlId);
// The close box of the caption (WM_SYSCOMMAND SC_CLOSE) or a plain WM_CLOSE.
bool PostCloseRequest(HWND window, bool asSystemCommand = true);
// Posts a key press (down and up) to the control that has the target's focus, as Enter or
// Escape reach a dialog.
bool PostKey(HWND window, WORD virtualKey);

}  // namespace corvel_test
