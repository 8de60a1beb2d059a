// What a sandbox holds (its files, its registry key, its SharedDLLs counts) as one comparable
// value: two runs that should leave the same state are compared by their snapshots.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"
#include "tests/support/text.h"

namespace corvel_test {

// Everything a run could change inside one sandbox. Paths and key paths are relative to the
// sandbox (its directory, its HKCU test key) and upper-cased as keys, since Windows compares
// them ignoring case; every occurrence of the sandbox's name in names and contents reads
// "<name>", so that snapshots of two sandboxes built alike compare equal.
struct Snapshot {
    struct File {
        std::string name;   // as found, relative
        std::string bytes;  // normalised
        bool readOnly = false;
    };
    std::map<std::string, File> files;
    std::map<std::string, std::string> directories;  // key -> name as found
    // key path -> (value name -> "type:bytes"); a key without values still has an entry.
    std::map<std::string, std::map<std::string, std::string>> keys;
    // SharedDLLs value names below the sandbox directory -> "type:bytes".
    std::map<std::string, std::string> sharedCounts;
};

struct SnapshotOptions {
    // Files whose bytes are not compared (e.g. an uninstaller whose payload names the sandbox).
    std::vector<std::string> presenceOnly;
    // SharedDLLs value names (full paths) to look at besides those found by enumeration.
    std::vector<std::string> sharedCandidates;
};

Snapshot TakeSnapshot(const Sandbox& box, const SnapshotOptions& options = SnapshotOptions());
// The key under which a snapshot holds a path relative to the sandbox (a file, a directory, a key
// below the test key, a SharedDLLs value name below the sandbox directory).
std::string SnapshotKey(const Sandbox& box, const std::string& relative);
// One line per difference ("- " only in want, "+ " only in got, "~ " changed); empty when equal.
std::string DifferencesOf(const Snapshot& want, const Snapshot& got);

// Places outside every sandbox that a test names itself (what an installer puts into the Windows
// directory, its keys under HKLM), as "kind:PATH" -> content, paths upper-cased: "file:" with the
// bytes, "dir:", "key:ROOT\PATH", "value:ROOT\PATH\NAME" with "type:bytes". Files due for
// deletion at the next start (earlier runs' uninstallers) are left out.
using Places = std::map<std::string, std::string>;
// Names in dir that begin with prefix, ignoring case.
std::vector<std::string> NamesIn(const std::string& dir, const std::string& prefix);
// The file at path, or the directory with everything below it.
void AddFileTree(Places& places, const std::string& path);
// The key with its values and everything below it.
void AddKeyTree(Places& places, HKEY root, const std::string& keyPath);
// One line per difference ("- " only in want, "+ " only in got, "~ " changed); empty when equal.
std::string PlaceDifferences(const Places& want, const Places& got);

}  // namespace corvel_test
