// The pre-uninstall probe: a small program that the tests install under names such as
// "exit0.exe" or "exit3.exe". It takes its exit code from the last run of digits in its own
// file name (none: 0) and writes a trace beside itself, <its path>.trace, before it ends. A
// name containing "hold" makes it wait (up to 60 s, or until killed) after writing the trace.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace corvel_test {

// Copies the probe to path (parent directories made).
bool InstallProbe(const std::string& path);

struct ProbeTrace {
    bool ran = false;  // the trace file exists
    std::string commandLine;
    std::string currentDirectory;
    DWORD processId = 0;
    std::vector<std::string> environment;  // every NAME=value line the probe saw, in order
    std::string raw;
};
ProbeTrace ReadProbeTrace(const std::string& probePath);
std::string ProbeTracePath(const std::string& probePath);

}  // namespace corvel_test
