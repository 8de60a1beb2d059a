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

// True when any of the three failure lists holds an entry.
bool AnyRemovalFailed();

// The process's exit code: 0 when the run stopped before removing anything, 1 after a completed
// run (the progress window's close request carries the same code).
enum ExitCode { kExitStoppedEarly = 0, kExitCompleted = 1 };
