// The dialog procedures of the progress window and of the two modal dialogs, and the modal
// dialogs' openings.
#pragma once

#include "core/byte_string.h"
#include "ui/resource_ids.h"

// The status line's bold font, made once when the progress window is created; never deleted.
extern HFONT StatusFont;

INT_PTR CALLBACK ProgressDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK DetailsDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// lParam of the creation: the shared file's path, NUL-terminated; owned by the caller.
INT_PTR CALLBACK SharedFileDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The Details dialog with the three failure lists, modal over owner; its result.
INT_PTR ShowDetailsDialog(HINSTANCE instance, HWND owner);

// The question about a shared file that no program uses any more, modal over owner: IDC_YES,
// IDC_NO, IDC_YES_TO_ALL or IDC_NO_TO_ALL, or 0 / -1 when the dialog could not be shown.
INT_PTR AskAboutUnusedSharedFile(HINSTANCE instance, HWND owner, const char* path);
