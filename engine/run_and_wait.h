// Starting the product's pre-uninstall program and waiting for it while the thread's messages
// keep flowing.
#pragma once

#include "core/platform.h"

enum RunAndWaitResult {
    kProgramNotStarted = -1,
    kProgramSaidStop = 0,  // exit code 0, or a quit message arrived while waiting
    kProgramSaidGoOn = 1,  // any other outcome
};

// Starts path exactly as given (no search, no added extension, no arguments, an empty
// environment, the current directory inherited) and waits for it to end.
RunAndWaitResult RunAndWait(const char* path);
