// The progress window, its message pump, and the two modal dialogs.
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
// Shows one check mark and lets it paint.
PumpReport ShowStageMark(HWND progressWindow, int checkMarkId);

// The status line's bold font, made once when the progress window is created; never deleted.
extern HFONT StatusFont;

INT_PTR CALLBACK ProgressDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK DetailsDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// lParam of the creation: the shared file's path, NUL-terminated; owned by the caller.
INT_PTR CALLBACK SharedFileDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
