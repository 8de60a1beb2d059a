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
bool HasSoundLayout(const ByteString& uninstallInfo) {
    uint32_t registryOffset = 0;
    if (!HasSectionLayout(uninstallInfo, &registryOffset)) return false;
    return IsWellFormedRegistryTree(uninstallInfo.Bytes() + registryOffset, uninstallInfo.Length() - registryOffset);
}

// False when another uninstaller of the same product holds the mutex. A mutex that cannot be
// made at all does not stop the run.
bool TakeInstanceMutex(UninstallRun& run) {
    run.mutexName.Assign("kexo_");
    run.mutexName.Append(run.productName);
    run.mutexName.Append("_mutex");
    run.instanceMutex = CreateMutexA(nullptr, TRUE, run.mutexName.CStr());
    return GetLastError() != ERROR_ALREADY_EXISTS;
}

// False when the user answers No; a box that cannot be shown counts as Yes.
bool UserConfirms(UninstallRun& run) {
    run.confirmationText.Assign("This will remove ");
    run.confirmationText.Append(run.productName);
    run.confirmationText.Append(" from your system, do you want to continue?");
    if (run.silentMode) return true;
    return MessageBoxA(nullptr, run.confirmationText.CStr(), AppCaption, MB_YESNO | MB_ICONQUESTION) != IDNO;
}

}  // namespace

bool RunStartup(UninstallRun& run) {
    lstrcpynA(AppCaption, "Corvel Uninstaller", sizeof(AppCaption));
    run.silentMode = false;
    run.noRemoveMode = false;
    ReadSwitches(run);

    if (!LoadPayload(run.silentMode, run.ownPath, run.uninstallInfo)) return false;
    if (!HasSoundLayout(run.uninstallInfo)) {
        ShowStartupError(corvel_format::kMessageCorrupt, run.silentMode);
        return false;
    }

    HeaderLine header;
    ReadHeaderLine(run.uninstallInfo, header);
    run.headerLine.Assign(header.line);
    run.productName.Assign(header.productName);
    run.preUninstallCode.Assign(header.preUninstallCode);

    if (!TakeInstanceMutex(run)) return false;
    if (!UserConfirms(run)) return false;
    if (header.namesProgram && RunAndWait(header.preUninstallProgram.CStr()) == kProgramSaidStop) return false;
    return true;
}
