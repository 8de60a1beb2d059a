// What the entry function keeps for the whole run: start-up fills it, the run sequence uses it.
//
// Members are declared in the order in which start-up makes them, so that they are released in
// the reverse order when the entry function returns, on every path.
#pragma once

#include "core/byte_string.h"
#include "core/process_state.h"
#include "info/payload.h"
#include "info/sections.h"

struct UninstallRun {
    HINSTANCE instance = nullptr;
    bool silentMode = false;
    bool noRemoveMode = false;
    bool msiCodes = false;     // /MSICODES: exit codes as Windows Installer gives them
    bool rebootOk = false;     // /REBOOTOK: what is in use goes at the next restart
    bool restoreMode = false;  // /RESTORE: a silent run restores the backups
    bool infoRead = false;     // the information is read and checked: its lists can be split
    char logPath[MAX_PATH] = {};  // /LOG=PATH as given; empty without the switch
    // The Windows Installer code of a run that stops early; start-up sets it where it stops.
    int stopCode = kMsiFatalError;
    ByteString commandLine;  // uppercased
    ByteString ownPath;
    ByteString uninstallInfo;  // the payload, then the script; after the split the registry tree
    SectionLayout sectionLayout;  // where start-up's check found the script's headers
    ByteString headerLine;
    ByteString productName;
    ByteString mutexName;
    ByteString confirmationText;
    ByteString preUninstallCode;
    HANDLE instanceMutex = nullptr;  // never closed: held until the process ends
};

// Start-up: switches, payload, header line, single-instance mutex, confirmation, pre-uninstall
// program. False when the run stopped early (the exit code is then StoppedExitCode).
bool RunStartup(UninstallRun& run);
// Start-up's second half, once the information is read and checked: the single-instance mutex,
// the confirmation and the pre-uninstall program. False when the run stops there.
bool ConfirmRun(UninstallRun& run, HeaderLine& header);

// The run sequence and finish; gives the process exit code.
int RunSequence(UninstallRun& run);

// The exit code of a run that stopped before removing anything, and of one that completed.
int StoppedExitCode(const UninstallRun& run);
int CompletedExitCode(const UninstallRun& run);

// The log (/LOG): opened once the lists are known (sections, or null before the split), never
// over a listed file; its last line once the exit code is known. EndRunLog closes the log, so
// a second call does nothing.
struct ScriptSections;
void OpenRunLog(UninstallRun& run, const ScriptSections* sections);
void EndRunLog(UninstallRun& run, int exitCode);
