// The Linux side of the bed, seen from a test inside Wine: where drive C lies, how a C:\ path
// maps there, and shell commands run on that side.
#pragma once

#include <windows.h>

#include <string>

namespace corvel_test {

// The bed's drive C on the Linux side (from WINEPREFIX), without a trailing slash; empty when
// the variable is not set.
std::string UnixDriveC();
// The Linux path of a C:\ path, as Wine maps it (existing directories found whatever their
// letter case; names in UTF-8). A last component that does not exist yet is kept as given.
std::string UnixPathOf(const std::string& windowsPath);
// Runs the shell script command (under set -e) with /bin/sh on the Linux side and waits for it;
// true when it ran to its end within timeoutMs.
bool RunUnixShell(const std::string& command, DWORD timeoutMs);

}  // namespace corvel_test
