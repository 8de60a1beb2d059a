// Plays the user of a windowed uninstallation: starts the product's uninstaller, answers every
// question the way a cautious user would, opens Details when something could not be removed,
// takes screenshots, closes the window, and writes what happened to standard output.
//
//   demo_user.exe <uninstaller C:\ path> [--silent]
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <string>

#include "tests/support/process.h"
#include "tests/support/screenshot.h"
#include "tests/support/window_driver.h"
#include "ui/resource_ids.h"

using namespace corvel_test;

namespace {

constexpr DWORD kStepTimeoutMs = 30000;
const char kCaption[] = "Corvel Uninstaller";

void Say(const char* what, const std::string& text) {
    std::string shown = text;
    for (size_t i = 0; (i = shown.find("\r\n", i)) != std::string::npos;) shown.replace(i, 2, "\n      ");
    printf("%-6s %s\n", what, shown.c_str());
    fflush(stdout);
}

bool StartsWith(const std::string& text, const char* prefix) { return text.compare(0, strlen(prefix), prefix) == 0; }

// Answers one window of the uninstaller; true once the completion state was read and Close pressed.
bool Answer(DWORD processId, HWND window) {
    std::string caption = WindowText(window);
    if (caption == "Remove shared file") {
        Say("ask", ControlText(window, IDC_SHARED_TEXT));
        Say("answer", "Yes");
        PressButton(window, IDC_YES);
        WaitForWindowGone(window, kStepTimeoutMs);
        return false;
    }
    if (caption != kCaption) return false;
    if (HasControl(window, kMessageBoxTextId)) {
        std::string text = ReadMessageBox(window).text;
        Say("ask", text);
        bool confirmation = StartsWith(text, "This will remove");
        Say("answer", confirmation ? "Yes" : StartsWith(text, "Corvel Installer has taken backup") ? "No" : "OK");
        PressButton(window, confirmation ? IDYES : StartsWith(text, "Corvel Installer") ? IDNO : IDOK);
        WaitForWindowGone(window, kStepTimeoutMs);
        return false;
    }
    if (!HasControl(window, IDC_STATUS) || !IsControlEnabled(window, IDC_CLOSE)) return false;

    Say("title", ControlText(window, IDC_TITLE));
    Say("status", ControlText(window, IDC_STATUS));
    Say("shot", SaveScreenshot("demo-progress"));
    if (IsControlVisible(window, IDC_DETAILS_BUTTON)) {
        Say("press", "Details...");
        PressButton(window, IDC_DETAILS_BUTTON);
        HWND details = WaitForWindow(processId, "Details", kStepTimeoutMs);
        if (details) {
            Say("detail", ControlText(details, IDC_DETAILS_TEXT));
            Say("shot", SaveScreenshot("demo-details"));
            Say("press", "Close (Details)");
            PressButton(details, IDOK);
            WaitForWindowGone(details, kStepTimeoutMs);
        }
    }
    Say("press", "Close");
    PressButton(window, IDC_CLOSE);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: demo_user.exe <uninstaller> [--silent]\n");
        return 2;
    }
    bool silent = argc > 2 && strcmp(argv[2], "--silent") == 0;
    ChildProcess run;
    if (!run.Start(argv[1], silent ? "/SILENT" : "")) {
        fprintf(stderr, "demo_user: cannot start %s (%lu)\n", argv[1], GetLastError());
        return 2;
    }
    Say("start", std::string(argv[1]) + (silent ? " /SILENT" : ""));
    bool closed = false;
    DWORD exitCode = 0;
    DWORD deadline = GetTickCount() + 120000;
    while (!run.WaitForExit(50, &exitCode)) {
        if (GetTickCount() > deadline) {
            Say("error", "the uninstaller did not finish in time");
            return 3;
        }
        if (closed) continue;
        for (HWND window : VisibleWindowsOf(run.Id()))
            if (Answer(run.Id(), window)) closed = true;
    }
    Say("exit", std::to_string(exitCode));
    return 0;
}
