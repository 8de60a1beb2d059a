#include "engine/uninstall_run.h"

// Until the stages exist, the hand-over ends the run.
int RunSequence(UninstallRun& run) { return 0; }
