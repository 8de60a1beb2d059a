// The second half of the entry function: the progress window, the split, the privilege gate,
// the five stages in their fixed order, self-removal and the finish.
#include <string.h>

#include "core/process_state.h"
#include "core/run_log.h"
#include "engine/restart_queue.h"
#include "engine/stages.h"
#include "engine/uninstall_run.h"
#include "info/registry_tree.h"
#include "info/sections.h"
#include "ui/progress_window.h"

namespace {

const char kPrivilegeMessage[] =
    "You don't have required privileges to uninstall this software. Please have your system administrator (or other "
    "user with higher privileges) uninstall this software.";
const char kNoWindowMessage[] = "The progress window couldn't be opened. Nothing has been removed.";

bool IsWindowsNt() {
    OSVERSIONINFOA version;
    memset(&version, 0, sizeof version);
    version.dwOSVersionInfoSize = sizeof version;
    GetVersionExA(&version);
    return version.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

void LogStop(const char* message) {
    if (!run_log::IsOn()) return;
    run_log::Text("Start-up: stopped: ");
    run_log::Text(message);
    run_log::EndLine();
}

}  // namespace

int CompletedExitCode(const UninstallRun& run) {
    if (!run.msiCodes) return kExitCompleted;
    if (AnyRemovalFailed()) return kMsiFatalError;
    return AnyRemovalQueued() ? kMsiRestartRequired : kMsiSuccess;
}

int RunSequence(UninstallRun& run) {
    ScriptSections sections;
    // Made after the lists so that its completion text is released before them.
    ProgressWindow window;
    // Nothing may be removed in a run whose marks and questions the user cannot see.
    if (!run.silentMode && !window.Open(run.instance, run.productName)) {
        MessageBoxA(nullptr, kNoWindowMessage, AppCaption, MB_OK | MB_ICONERROR);
        LogStop(kNoWindowMessage);
        return StoppedExitCode(run);
    }

    SplitSections(run.uninstallInfo, run.sectionLayout, sections);
    ByteString& registryTree = run.uninstallInfo;
    OpenRunLog(run, &sections);

    if (IsWindowsNt() && registryTree.Length() != 0 && !CheckRegistryAccess(kSystemRegistry, registryTree)) {
        if (window.Handle()) MessageBoxA(window.Handle(), kPrivilegeMessage, AppCaption, MB_OK);
        LogStop(kPrivilegeMessage);
        return StoppedExitCode(run);
    }

    RestartQueue queue(run.rebootOk && IsWindowsNt(), run.ownPath, !run.noRemoveMode);
    RestartQueue* restart = run.rebootOk ? &queue : nullptr;
    if (restart) QueuedEntries = &queue.Queued();

    window.ShowStageMark(IDC_CHECK_SHARED);
    ReleaseSharedFiles(sections.sharedList, run.instance, window.Handle(), run.silentMode);
    run_log::Flush();
    window.ShowStageMark(IDC_CHECK_BACKUPS);
    RestoreBackups(sections.backupList, window.Handle(), run.silentMode, run.restoreMode);
    run_log::Flush();
    window.ShowStageMark(IDC_CHECK_FILES);
    RemoveFiles(sections.fileList, restart);
    run_log::Flush();
    window.ShowStageMark(IDC_CHECK_DIRECTORIES);
    RemoveDirectories(sections.directoryList, restart);
    run_log::Flush();
    window.ShowStageMark(IDC_CHECK_REGISTRY);
    if (registryTree.Length() != 0) RemoveRegistryEntries(kSystemRegistry, registryTree, FailedKeys);
    run_log::Flush();

    if (!run.noRemoveMode)
        ScheduleSelfRemoval(run.ownPath);
    else
        run_log::Event("Self-removal", run_log::kNote, "skipped (/NOREMOVE)", run.ownPath);
    if (restart) restart->QueueDirectories();
    run_log::Flush();

    int exitCode;
    if (run.silentMode) {
        exitCode = CompletedExitCode(run);
    } else {
        window.ShowFinish();
        int quitCode = window.RunFinalLoop();
        // The window's Close, at the finish or while the stages still worked, ends the run with
        // the code of what the run did.
        exitCode = run.msiCodes ? CompletedExitCode(run) : quitCode;
    }
    // While the restart queue, which owns the list of what waits, still exists.
    EndRunLog(run, exitCode);
    QueuedEntries = nullptr;
    return exitCode;
}
