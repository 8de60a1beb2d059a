/*
 * Installs the probe program under a name the test chooses and reads back the trace it leaves
 * beside itself. Both sides must agree on the ".trace" suffix and on the line keys.
 */
#include "tests/support/probe.h"

#include "tests/support/sandbox.h"

namespace corvel_test {

bool InstallProbe(const std::string& path) {
    return CopyFileTo(WinePathOfUnix(CORVEL_PROBE_UNIX_PATH), path);
}

std::string ProbeTracePath(const std::string& probePath) { return probePath + ".trace"; }

// The trace: "command line=...", "process id=...", "current directory=...", then one
// "environment=..." line per variable, each line ended by LF.
ProbeTrace ReadProbeTrace(const std::string& probePath) {
    ProbeTrace trace;
    // Without a trace file, ran stays false and the other fields keep their defaults.
    if (!ReadFileBytes(ProbeTracePath(probePath), &trace.raw)) return trace;
    trace.ran = true;
    size_t start = 0;
    while (start < trace.raw.size()) {
        size_t end = trace.raw.find('\n', start);
        if (end == std::string::npos) end = trace.raw.size();
        std::string line = trace.raw.substr(start, end - start);
        start = end + 1;
        // Splits at the first equals sign only, so "environment=PATH=C:\bin" keeps the whole
        // "PATH=C:\bin" as its value.
        size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string key = line.substr(0, equals), value = line.substr(equals + 1);
        if (key == "command line") trace.commandLine = value;
        else if (key == "current directory") trace.currentDirectory = value;
        else if (key == "process id") trace.processId = static_cast<DWORD>(std::stoul(value));
        else if (key == "environment") trace.environment.push_back(value);
    }
    return trace;
}

}  // namespace corvel_test
