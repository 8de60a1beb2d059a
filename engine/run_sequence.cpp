// The second half of the entry function: the progress window, the split, the privilege gate,
// the five stages in their fixed order, self-removal and the finish.
#include <string.h>

#include "engine/process_state.h"
#include "engine/stages.h"
#include "engine/uninstall_run.h"
#include "info/registry_tree.h"
#include "info/sections.h"
#include "ui/dialogs.h"

namespace {

const char kPrivilegeMessage[] =
    "You don't have required privileges to uninstall this software. Please have your system administrator (or other "
    "user with higher privileges) uninstall this software.";
const char kNoWindowMessage[] = "The progress window couldn't be opened. Nothing has been removed.";
const char kCompletionText[] = "Uninstallation complete.";
const char kSomeFailedText[] = "\nSome elements couldn't be removed.";

// The first quit request that any pump of the run took; the finish ends with its code.
struct QuitRequest {
    bool taken = false;
    int code = 0;

    void Note(PumpReport report) {
        if (report.quitTaken && !taken) {
            taken = true;
            code = report.quitCode;
        }
    }
};

bool IsWindowsNt() {
    OSVERSIONINFOA version;
    memset(&version, 0, sizeof version);
    version.dwOSVersionInfoSize = sizeof version;
    GetVersionExA(&version);
    return version.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

void ShowMark(HWND progressWindow, int checkMarkId, QuitRequest& quit) {
    if (progressWindow) quit.Note(ShowStageMark(progressWindow, checkMarkId));
}

void ShowCompletion(HWND progressWindow, ByteString& completionText) {
    completionText.Assign(kCompletionText);
    EnableWindow(GetDlgItem(progressWindow, IDC_CLOSE), TRUE);
    SendDlgItemMessageA(progressWindow, IDC_CLOSE, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
    SetFocus(GetDlgItem(progressWindow, IDC_CLOSE));
    if (FailedDirectories.Length() || FailedFiles.Length() || FailedKeys.Length()) {
        completionText.Append(kSomeFailedText);
        HWND details = GetDlgItem(progressWindow, IDC_DETAILS_BUTTON);
        EnableWindow(details, TRUE);
        ShowWindow(details, SW_SHOWNORMAL);
    }
    SetDlgItemTextA(progressWindow, IDC_STATUS, completionText.CStr());
}

// The only loop that offers messages to the dialog manager, so that Enter presses Close.
int RunFinalLoop(HWND progressWindow) {
    MSG message;
    for (;;) {
        if (!PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE)) {
            WaitMessage();
            continue;
        }
        if (GetMessageA(&message, nullptr, 0, 0) == 0) return static_cast<int>(message.wParam);
        if (!IsDialogMessageA(progressWindow, &message)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
}

}  // namespace

int RunSequence(UninstallRun& run) {
    QuitRequest quit;
    HWND progressWindow = nullptr;
    if (!run.silentMode) {
        progressWindow =
            CreateDialogParamA(run.instance, MAKEINTRESOURCEA(IDD_PROGRESS), nullptr, ProgressDialogProc, 0);
        // Nothing may be removed in a run whose marks and questions the user cannot see.
        if (!progressWindow) {
            MessageBoxA(nullptr, kNoWindowMessage, AppCaption, MB_OK | MB_ICONERROR);
            return 0;
        }
        ByteString title("Removing ");
        title.Append(run.productName);
        title.Append(" from your system...");
        SetDlgItemTextA(progressWindow, IDC_TITLE, title.CStr());
        quit.Note(PumpPendingMessages());
    }

    ScriptSections sections;
    SplitSections(run.uninstallInfo, sections);
    ByteString& registryTree = run.uninstallInfo;

    if (IsWindowsNt() && registryTree.Length() != 0 && !CheckRegistryAccess(kSystemRegistry, registryTree)) {
        if (progressWindow) MessageBoxA(progressWindow, kPrivilegeMessage, AppCaption, MB_OK);
        return 0;
    }

    ShowMark(progressWindow, IDC_CHECK_SHARED, quit);
    ReleaseSharedFiles(sections.sharedList, run.instance, progressWindow, run.silentMode);
    ShowMark(progressWindow, IDC_CHECK_BACKUPS, quit);
    RestoreBackups(sections.backupList, progressWindow, run.silentMode);
    ShowMark(progressWindow, IDC_CHECK_FILES, quit);
    RemoveFiles(sections.fileList);
    ShowMark(progressWindow, IDC_CHECK_DIRECTORIES, quit);
    RemoveDirectories(sections.directoryList);
    ShowMark(progressWindow, IDC_CHECK_REGISTRY, quit);
    if (registryTree.Length() != 0) RemoveRegistryEntries(kSystemRegistry, registryTree, FailedKeys);

    if (!run.noRemoveMode) ScheduleSelfRemoval(run.ownPath);

    if (run.silentMode) return 1;
    if (quit.taken) return quit.code;
    // Made after the lists so that it is released before them.
    ByteString completionText;
    ShowCompletion(progressWindow, completionText);
    return RunFinalLoop(progressWindow);
}
