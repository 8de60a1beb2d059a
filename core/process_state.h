// State that lives as long as the process: the message-box caption, the three failure lists and
// the exit codes.
//
// The failure lists are made, empty, by static initialisation before the entry function runs, in
// the order FailedKeys, FailedFiles, FailedDirectories, and released in the reverse order after
// it has returned. Each entry is a path followed by CR LF. The stages fill them; the finish and
// the Details dialog read them.
#pragma once

#include "core/byte_string.h"

extern char AppCaption[32];
extern ByteString FailedKeys;
extern ByteString FailedFiles;
extern ByteString FailedDirectories;
// Files and directories of the product that wait for the next restart (/REBOOTOK), one path
// and CR LF each, in the order queued; null in a run without the switch. The run's restart
// queue owns the list. The uninstaller's own file, and a directory that holds nothing of the
// product but it, are never entered: they would ask every run for a restart.
extern const ByteString* QueuedEntries;

// True when any of the three failure lists holds an entry.
bool AnyRemovalFailed();
// True when an entry of the product waits for the next restart.
bool AnyRemovalQueued();

// The process's exit code: 0 when the run stopped before removing anything, 1 after a completed
// run (the progress window's close request carries the same code).
enum ExitCode { kExitStoppedEarly = 0, kExitCompleted = 1 };

// The codes of Windows Installer, which deployment tools read (/MSICODES): completed, completed
// with entries waiting for the next restart, cancelled by the user, another uninstall running,
// fatal error.
enum MsiExitCode {
    kMsiSuccess = 0,
    kMsiRestartRequired = 3010,
    kMsiUserCancelled = 1602,
    kMsiAnotherRunning = 1618,
    kMsiFatalError = 1603
};
