/*
 * Finds the built fixtures by name and copies them, or any other file, to where a test needs them.
 */
#include "tests/support/fixture_files.h"

#include <windows.h>

#include "tests/support/sandbox.h"

namespace corvel_test {

std::string FixturePath(const std::string& name) { return WinePathOfUnix(CORVEL_FIXTURE_UNIX_DIR "/" + name); }

bool CopyFixture(const std::string& nameOrPath, const std::string& path) {
    // A backslash marks a path. A bare name such as "plain.dll" is looked up among the fixtures.
    std::string from = nameOrPath.find('\\') == std::string::npos ? FixturePath(nameOrPath) : nameOrPath;
    // CopyFileA cannot replace a read-only file. Failure is ignored because the target often does
    // not exist yet.
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    return CopyFileA(from.c_str(), path.c_str(), FALSE) != 0;
}

std::string TracePathFor(const std::string& dllPath) { return dllPath + ".trace"; }

}  // namespace corvel_test
