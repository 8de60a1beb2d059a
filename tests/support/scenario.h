// One end-to-end case, arranged in one place: a fresh sandbox, a product in it (the test makes
// its files and keys and lists them in Contents()), the product's uninstaller written from
// those contents, the sentinels around it, and the uninstaller's runs, windowed or silent.
//
//   Scenario s;
//   std::string file = s.AddFile("app\\a.txt");
//   ASSERT_TRUE(s.Install());
//   EXPECT_TRUE(QuietlyExitedWith(s.RunSilently(), 1));
//   EXPECT_FALSE(FileExists(file));
//   s.ExpectSentinelsUnchanged();
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/product.h"
#include "tests/support/sandbox.h"
#include "tests/support/sentinel.h"
#include "tools/driver/process.h"
#include "tools/driver/windowed_run.h"
#include "tools/writer/payload_writer.h"

namespace corvel_test {

// One start of the product's uninstaller, and its windowed steps.
class UninstallerRun {
public:
    explicit UninstallerRun(ChildProcess process) : process_(std::move(process)) {}

    ChildProcess& Process() { return process_; }
    DWORD Id() const { return process_.Id(); }

    // Each step waits up to the window time-out and is false (null) when it did not come.
    bool Confirm(int answer = IDYES) { return ConfirmRemoval(Id(), answer); }
    HWND Progress();  // found once, then remembered
    bool WaitForFinish();
    bool ReadDetails(std::string* text);
    bool PressClose();
    WatchedExit WaitForExit(DWORD timeoutMs = kExitTimeoutMs) { return WaitForExitWatchingWindows(process_, timeoutMs); }
    DrivenRun Drive(const Answers& answers = Answers()) { return DriveWindowedRun(process_, answers); }

private:
    ChildProcess process_;
    HWND progress_ = nullptr;
};

class Scenario {
public:
    // The sandbox is named after the running test, or after name.
    explicit Scenario(const std::string& name = "");
    Scenario(const Scenario&) = delete;
    Scenario& operator=(const Scenario&) = delete;

    const Sandbox& Box() const { return box_; }
    std::string Path(const std::string& relative) const { return box_.Path(relative); }
    // The product's lists; its name is the sandbox's product name.
    ScriptContents& Contents() { return contents_; }
    const ScriptContents& Contents() const { return contents_; }

    // Lists a file of the product and writes it (parent directories made); gives its path.
    std::string AddFile(const std::string& relative, const std::string& bytes = "x");
    // Lists a directory of the product, made (empty) when make; gives its path.
    std::string AddDirectory(const std::string& relative, bool make = false);
    // Installs the pre-uninstall probe at relative (its name gives its exit code, see probe.h)
    // and names it in the header line with code; gives its path.
    std::string AddPreUninstallProbe(const std::string& relative, const std::string& code = "1");
    // The tree entry of HKEY_CURRENT_USER\<test key>\relative (relative "" is the test key), made
    // as a fresh chain of kept keys (flag 0). Valid until the next call.
    RegistryKeyEntry& TestKeyEntry(const std::string& relative = "");
    // "HKEY_CURRENT_USER\<test key>\relative": how the failed-keys list names that key.
    std::string FullKeyPath(const std::string& relative) const;

    // Writes the uninstaller from Contents() to a name that no earlier run in the bed used (or
    // to uninstallerPath), then installs the sentinels: call it once the product is in place.
    bool Install(const SentinelOptions& options = SentinelOptions());
    bool InstallAt(const std::string& uninstallerPath, const SentinelOptions& options = SentinelOptions());
    // The same with Contents() composed by payload_writer's ComposeScript, entry for entry as
    // given: for information that the C interface would not write (a key listed twice, say) but
    // another writer may have.
    bool InstallComposedAsGivenAt(const std::string& uninstallerPath);
    const std::string& Uninstaller() const { return uninstaller_; }
    const Sentinels& SentinelSet() const { return sentinels_; }
    void ExpectSentinelsUnchanged(const char* file = __builtin_FILE(), int line = __builtin_LINE()) const {
        sentinels_.ExpectUnchanged(file, line);
    }

    UninstallerRun Start(const std::string& arguments = "/NOREMOVE", const std::string& workingDirectory = "") const;
    // A silent run waited for to its end (the exit time-out), watching for windows.
    WatchedExit RunSilently(const std::string& arguments = "/SILENT /NOREMOVE") const;
    DrivenRun RunWindowed(const Answers& answers = Answers(), const std::string& arguments = "/NOREMOVE") const;

private:
    Sandbox box_;
    ScriptContents contents_;
    std::string uninstaller_;
    Sentinels sentinels_;
};

// A name for the product's uninstaller that no earlier run in this bed has used: the
// pending-deletion list outlives every run, so a fixed name could be found there from before.
std::string FreshUninstallerPath(const Sandbox& box);

// The run ended within its time-out with exitCode.
::testing::AssertionResult ExitedWith(const WatchedExit& exit, DWORD exitCode);
// The same, and it showed no window on its way.
::testing::AssertionResult QuietlyExitedWith(const WatchedExit& exit, DWORD exitCode);
// A driven run that reached its finish, met nothing unexpected and ended with exitCode.
::testing::AssertionResult DrivenToEnd(const DrivenRun& run, DWORD exitCode);

}  // namespace corvel_test
