// Start-up: from the first instruction to the hand-over to the run sequence. Every stop here
// happens before anything is removed and ends the process with exit code 0.
#include "core/process_state.h"
#include "engine/run_and_wait.h"
#include "engine/uninstall_run.h"
#include "info/format.h"
#include "info/payload.h"
#include "info/registry_tree.h"
#include "info/sections.h"

namespace {

void ReadSwitches(UninstallRun& run) {
    run.commandLine.Assign(GetCommandLineA());
    run.commandLine.ToUpper();
    run.silentMode = run.commandLine.Find("/SILENT", 0, true) != ByteString::kNotFound;
    run.noRemoveMode = run.commandLine.Find("/NOREMOVE", 0, true) != ByteString::kNotFound;
}

// Information whose sections or registry tree lack their form is refused before anything
// acts on it.
bool IsWellFormedInformation(const ByteString& uninstallInfo, SectionLayout& layout) {
    if (!HasSectionLayout(uninstallInfo, layout)) return false;
    uint32_t registryOffset = layout.registryOffset;
    return IsWellFormedRegistryTree(uninstallInfo.Bytes() + registryOffset, uninstallInfo.Length() - registryOffset);
}

// A text that start-up cannot have for want of memory stops the run before anything is removed.
bool StopForWantOfMemory(const UninstallRun& run) {
    ShowStartupError(kOutOfMemoryMessage, run.silentMode);
    return false;
}

// False when another uninstaller of the same product holds the mutex. A mutex that cannot be
// made at all does not stop the run.
bool TakeInstanceMutex(UninstallRun& run) {
    run.mutexName.Assign("kexo_");
    run.mutexName.Append(run.productName);
    run.mutexName.Append("_mutex");
    const char* name = run.mutexName.CStr();
    if (!name) return StopForWantOfMemory(run);
    run.instanceMutex = CreateMutexA(nullptr, TRUE, name);
    return GetLastError() != ERROR_ALREADY_EXISTS;
}

// False when the user answers No; a box that cannot be shown counts as Yes.
bool UserConfirms(UninstallRun& run) {
    run.confirmationText.Assign("This will remove ");
    run.confirmationText.Append(run.productName);
    run.confirmationText.Append(" from your system, do you want to continue?");
    if (run.silentMode) return true;
    const char* question = run.confirmationText.CStr();
    if (!question) return StopForWantOfMemory(run);
    return MessageBoxA(nullptr, question, AppCaption, MB_YESNO | MB_ICONQUESTION) != IDNO;
}

// False when the product's pre-uninstall program vetoes the removal.
bool PreUninstallAgrees(const UninstallRun& run, HeaderLine& header) {
    if (!header.namesProgram) return true;
    const char* program = header.preUninstallProgram.CStr();
    if (!program) return StopForWantOfMemory(run);
    return RunAndWait(program) != kProgramSaidStop;
}

}  // namespace

bool ConfirmRun(UninstallRun& run, HeaderLine& header) {
    return TakeInstanceMutex(run) && UserConfirms(run) && PreUninstallAgrees(run, header);
}

bool RunStartup(UninstallRun& run) {
    lstrcpynA(AppCaption, "Corvel Uninstaller", sizeof(AppCaption));
    run.silentMode = false;
    run.noRemoveMode = false;
    ReadSwitches(run);

    if (!LoadPayload(run.silentMode, run.ownPath, run.uninstallInfo)) return false;
    if (!IsWellFormedInformation(run.uninstallInfo, run.sectionLayout)) {
        ShowStartupError(corvel_format::kMessageCorrupt, run.silentMode);
        return false;
    }

    HeaderLine header;
    ReadHeaderLine(run.uninstallInfo, header);
    run.headerLine.Assign(header.line);
    run.productName.Assign(header.productName);
    run.preUninstallCode.Assign(header.preUninstallCode);

    return ConfirmRun(run, header);
}
