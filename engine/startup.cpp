// Start-up: from the first instruction to the hand-over to the run sequence. Every stop here
// happens before anything is removed and ends the process with exit code 0 (with /MSICODES, the
// Windows Installer code of its reason).
#include "core/process_state.h"
#include "core/run_log.h"
#include "engine/run_and_wait.h"
#include "engine/uninstall_run.h"
#include "info/format.h"
#include "info/payload.h"
#include "info/registry_tree.h"
#include "info/sections.h"
#include "corvel_version.h"

namespace {

void StartLog(UninstallRun& run, uint32_t at);

void ReadSwitches(UninstallRun& run) {
    run.commandLine.Assign(GetCommandLineA());
    run.commandLine.ToUpper();
    run.silentMode = run.commandLine.Find("/SILENT", 0, true) != ByteString::kNotFound;
    run.noRemoveMode = run.commandLine.Find("/NOREMOVE", 0, true) != ByteString::kNotFound;
    run.msiCodes = run.commandLine.Find("/MSICODES", 0, true) != ByteString::kNotFound;
    run.rebootOk = run.commandLine.Find("/REBOOTOK", 0, true) != ByteString::kNotFound;
    run.restoreMode = run.commandLine.Find("/RESTORE", 0, true) != ByteString::kNotFound;
    uint32_t log = run.commandLine.Find("/LOG=", 0, true);
    if (log != ByteString::kNotFound) StartLog(run, log + 5);
}

// The path as given on the command line (the uppercased copy keeps the positions): up to the
// next blank, or between quotes.
void StartLog(UninstallRun& run, uint32_t at) {
    const char* line = GetCommandLineA();
    for (uint32_t i = 0; i < at; ++i)
        if (!line[i]) return;
    line += at;
    char end = ' ';
    if (*line == '"') {
        end = '"';
        ++line;
    }
    uint32_t n = 0;
    while (line[n] && line[n] != end && (end == '"' || line[n] != '\t') && n + 1 < sizeof run.logPath) {
        run.logPath[n] = line[n];
        ++n;
    }
    run.logPath[n] = 0;
    run_log::Begin();
    run_log::Text("Corvel Uninstaller " CORVEL_VERSION_STRING ", code page ");
    run_log::Number(GetACP());
    run_log::Text(", command line: ");
    run_log::Text(GetCommandLineA());
    run_log::EndLine();
    run_log::Text("Switches:");
    static const char kSwitches[] = "/SILENT\0/NOREMOVE\0/MSICODES\0/REBOOTOK\0/RESTORE\0/LOG=\0";
    for (const char* name = kSwitches; *name; name += lstrlenA(name) + 1)
        if (run.commandLine.Find(name, 0, true) != ByteString::kNotFound) {
            run_log::Text(" ");
            run_log::Text(name);
        }
    run_log::Text(run.logPath);
    run_log::EndLine();
}

void LogStop(const char* why, const ByteString& what) {
    run_log::Event("Start-up", run_log::kNote, why, what);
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
    if (GetLastError() != ERROR_ALREADY_EXISTS) return true;
    run.stopCode = kMsiAnotherRunning;
    LogStop("stopped, another uninstaller of the product runs", run.productName);
    return false;
}

// False when the user answers No; a box that cannot be shown counts as Yes.
bool UserConfirms(UninstallRun& run) {
    run.confirmationText.Assign("This will remove ");
    run.confirmationText.Append(run.productName);
    run.confirmationText.Append(" from your system, do you want to continue?");
    if (run.silentMode) return true;
    const char* question = run.confirmationText.CStr();
    if (!question) return StopForWantOfMemory(run);
    if (MessageBoxA(nullptr, question, AppCaption, MB_YESNO | MB_ICONQUESTION) != IDNO) return true;
    run.stopCode = kMsiUserCancelled;
    LogStop("stopped, the user answered No", run.productName);
    return false;
}

// False when the product's pre-uninstall program vetoes the removal.
bool PreUninstallAgrees(UninstallRun& run, HeaderLine& header) {
    if (!header.namesProgram) return true;
    const char* program = header.preUninstallProgram.CStr();
    if (!program) return StopForWantOfMemory(run);
    if (RunAndWait(program) != kProgramSaidStop) return true;
    run.stopCode = kMsiUserCancelled;
    LogStop("stopped by the pre-uninstall program", header.preUninstallProgram);
    return false;
}

}  // namespace

int StoppedExitCode(const UninstallRun& run) { return run.msiCodes ? run.stopCode : kExitStoppedEarly; }

bool ConfirmRun(UninstallRun& run, HeaderLine& header) {
    return TakeInstanceMutex(run) && UserConfirms(run) && PreUninstallAgrees(run, header);
}

bool RunStartup(UninstallRun& run) {
    lstrcpynA(AppCaption, "Corvel Uninstaller", sizeof(AppCaption));
    run.silentMode = false;
    run.noRemoveMode = false;
    ReadSwitches(run);

    if (!LoadPayload(run.silentMode, run.ownPath, run.uninstallInfo)) return false;
    run.infoRead = true;
    if (!IsWellFormedInformation(run.uninstallInfo, run.sectionLayout)) {
        run.infoRead = false;
        ShowStartupError(corvel_format::kMessageCorrupt, run.silentMode);
        return false;
    }

    HeaderLine header;
    ReadHeaderLine(run.uninstallInfo, header);
    run.headerLine.Assign(header.line);
    run.productName.Assign(header.productName);
    run.preUninstallCode.Assign(header.preUninstallCode);

    if (!ConfirmRun(run, header)) return false;
    LogStop("removing", run.productName);
    return true;
}
