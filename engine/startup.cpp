#include "engine/uninstall_run.h"

bool RunStartup(UninstallRun& run) { return false; }
