// The progress window's whole life, from its opening to the end of the final message loop, and
// the message pumps of the run. The run sequence drives it; a silent run never opens one, and a
// window that was never opened shows nothing.
#pragma once

#include "core/byte_string.h"
#include "ui/resource_ids.h"

// What PumpPendingMessages found: whether it took the quit request, and that request's code.
struct PumpReport {
    bool quitTaken;
    int quitCode;
};

// Dispatches every message already waiting for the thread; returns when the queue is empty.
PumpReport PumpPendingMessages();
// Shows one check mark of the window and lets it paint.
PumpReport ShowCheckMarkAndPump(HWND progressWindow, int checkMarkId);

class ProgressWindow {
public:
    ProgressWindow() = default;
    ProgressWindow(const ProgressWindow&) = delete;
    ProgressWindow& operator=(const ProgressWindow&) = delete;

    // Creates the modeless window, titled "Removing <productName> from your system...", and lets
    // it paint. False when it cannot be created.
    bool Open(HINSTANCE instance, const ByteString& productName);
    // The owner of the stages' questions; null when the window was never opened.
    HWND Handle() const { return window_; }
    // Shows the check mark of the stage about to begin.
    void ShowStageMark(int checkMarkId);
    // Whether a pump took the quit request (the user closed the window while the stages ran).
    bool QuitTaken() const { return quitTaken_; }
    int QuitCode() const { return quitCode_; }
    // The completion state: the status text, Close enabled as the default button with the focus,
    // and Details... with the second status line when a failure list holds an entry. Nothing
    // after a quit request: the window is hidden by then.
    void ShowFinish();
    // The final message loop, the only one that offers messages to the dialog manager; returns
    // the code of the quit request that ends it (at once when a pump took one before).
    int RunFinalLoop();

private:
    void Note(PumpReport report);

    HWND window_ = nullptr;
    bool quitTaken_ = false;
    int quitCode_ = 0;
    ByteString completionText_;
};
