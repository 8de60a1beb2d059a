// Plays the user of a windowed uninstallation: starts the product's uninstaller, answers every
// question the way a cautious user would, opens Details when something could not be removed,
// takes screenshots, closes the window, and writes what happened to standard output.
//
//   demo_user.exe <uninstaller C:\ path> [--silent]
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <string>

#include "tools/driver/process.h"
#include "tools/driver/screenshot.h"
#include "tools/driver/window_driver.h"
#include "tools/driver/windowed_run.h"
#include "ui/resource_ids.h"

using namespace corvel_test;

namespace {

void Say(const char* what, const std::string& text) {
    std::string shown = text;
    for (size_t i = 0; (i = shown.find("\r\n", i)) != std::string::npos;) shown.replace(i, 2, "\n      ");
    printf("%-6s %s\n", what, shown.c_str());
    fflush(stdout);
}

const char* AnswerName(int answer) {
    switch (answer) {
    case IDYES: case IDC_YES: return "Yes";
    case IDNO: case IDC_NO: return "No";
    default: return "OK";
    }
}

void Tell(const DriveEvent& event) {
    switch (event.step) {
    case DriveStep::kAsked:
        Say("ask", event.text);
        Say("answer", AnswerName(event.answer));
        break;
    case DriveStep::kFinished:
        Say("title", ControlText(event.window, IDC_TITLE));
        Say("status", event.text);
        Say("shot", SaveScreenshot("demo-progress"));
        if (IsControlVisible(event.window, IDC_DETAILS_BUTTON)) Say("press", "Details...");
        break;
    case DriveStep::kDetailsOpen:
        Say("detail", event.text);
        Say("shot", SaveScreenshot("demo-details"));
        Say("press", "Close (Details)");
        break;
    case DriveStep::kClosing:
        Say("press", "Close");
        break;
    }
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
    // A cautious user: Yes to the confirmation and to each shared file on its own, No to the
    // backups (OK to any other box).
    Answers answers;
    answers.sharedFile = IDC_YES;
    answers.backups = IDNO;
    answers.timeoutMs = 120000;
    answers.observer = Tell;
    DrivenRun driven = DriveWindowedRun(run, answers);
    if (!driven.exited) {
        Say("error", "the uninstaller did not finish in time");
        return 3;
    }
    Say("exit", std::to_string(driven.exitCode));
    return 0;
}
