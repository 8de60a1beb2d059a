// The entry function: start-up, then the run sequence. Everything the run makes lives in `run`
// and is released in the reverse order of its making when this function returns. The process
// start (process_start.cpp) calls it after the static objects are made.
#include "core/process_state.h"
#include "engine/uninstall_run.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    UninstallRun run;
    run.instance = instance;
    int exitCode = RunStartup(run) ? RunSequence(run) : StoppedExitCode(run);
    EndRunLog(run, exitCode);
    return exitCode;
}
