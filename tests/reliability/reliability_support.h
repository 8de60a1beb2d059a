// Helpers of the reliability tests: what a sandbox holds (files, its registry key, its SharedDLLs
// counts) as one comparable value, work spread over threads, windowed runs driven to their end,
// and commands run on the Linux side of the bed.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/sandbox.h"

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

std::string UpperAscii(std::string text);
// Replaces every occurrence of from in text.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to);

// Runs job(0) .. job(count - 1) on up to threads threads. Jobs must not use GoogleTest
// assertions (they are not thread-safe in this build): they record what they saw instead.
void ParallelFor(size_t count, unsigned threads, const std::function<void(size_t)>& job);

// Points of a windowed run at which a driver can stop driving it (to kill it there).
enum class WindowedPoint {
    kEnd,  // drive it to its end: Close pressed
    kConfirmation,
    kSharedQuestion,
    kBackupQuestion,
    kMarkShared,
    kMarkBackups,
    kMarkFiles,
    kMarkDirectories,
    kMarkRegistry,
    kFinish,   // the completion status is shown
    kDetails,  // the Details dialog is open at the finish
};

// What a windowed run showed on its way, driven with fixed answers: Yes to the confirmation,
// "Yes to all" to the first shared-file question, backupAnswer (IDNO or IDYES) to the backup
// question; at the finish
// Details is opened and read (when shown) and Close pressed. With a stop point other than kEnd
// the driver leaves the run as it is once that point is reached.
struct DrivenRun {
    bool stopped = false;        // the stop point was reached
    bool finished = false;       // the completion status appeared
    bool exited = false;
    DWORD exitCode = 0;
    std::string status;          // IDC_STATUS at the finish
    std::string details;         // the Details text, empty when no Details button
    int sharedQuestions = 0;
    int backupQuestions = 0;
    std::vector<std::string> problems;  // anything unexpected met on the way
};
DrivenRun DriveWindowedRun(ChildProcess& run, DWORD timeoutMs, WindowedPoint stopAt = WindowedPoint::kEnd,
                           int backupAnswer = IDNO);
// The same for a process that the test did not start itself.
DrivenRun DriveWindowedProcess(DWORD processId, HANDLE process, DWORD timeoutMs, WindowedPoint stopAt, int backupAnswer);

// The lines of a Details text that name paths (its headings and empty lines left out).
std::vector<std::string> DetailsEntries(const std::string& details);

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
