/*
 * Arranges a product in a sandbox, writes its uninstaller and runs it, then turns the outcome into
 * GoogleTest results. The Add functions both list an item in the contents and, where asked, create
 * it on disk; an install function writes the uninstaller from those contents and only then places
 * the sentinels. Start comes after an install because it launches the path stored there. The
 * silent and windowed runs are both built on Start, and the assertion functions at the end explain
 * a run that went wrong.
 */
#include "tests/support/scenario.h"

#include "tests/support/probe.h"
#include "tools/driver/window_driver.h"
#include "ui/resource_ids.h"

namespace corvel_test {

// Only a window that was found is remembered; after a time-out progress_ stays null and the next
// call waits again. The other steps call this first, since it is what fills progress_.
HWND UninstallerRun::Progress() {
    if (!progress_) progress_ = WaitForProgressWindow(Id());
    return progress_;
}

bool UninstallerRun::WaitForFinish() { return Progress() && WaitForCompletion(progress_); }

bool UninstallerRun::ReadDetails(std::string* text) {
    // The qualification is needed: inside the class the member of the same name hides the free
    // function.
    return Progress() && corvel_test::ReadDetails(Id(), progress_, text);
}

bool UninstallerRun::PressClose() { return Progress() && PressButton(progress_, IDC_CLOSE); }

Scenario::Scenario(const std::string& name) : box_(name) { contents_.productName = box_.ProductName(); }

std::string Scenario::AddFile(const std::string& relative, const std::string& bytes) {
    std::string path = box_.Path(relative);
    contents_.files.push_back(path);
    // A failed write is reported without stopping the test, and the path stays listed.
    EXPECT_TRUE(WriteFileBytes(path, bytes)) << path;
    return path;
}

std::string Scenario::AddDirectory(const std::string& relative, bool make) {
    std::string path = box_.Path(relative);
    contents_.directories.push_back(path);
    // Without make, the directory is listed but may be absent from disk.
    if (make) {
        EXPECT_TRUE(MakeDirectories(path)) << path;
    }
    return path;
}

// The probe is not added to the product's files, so the uninstaller is told to run it but not to
// remove it as a listed file.
std::string Scenario::AddPreUninstallProbe(const std::string& relative, const std::string& code) {
    std::string path = box_.Path(relative);
    EXPECT_TRUE(InstallProbe(path)) << path;
    contents_.preUninstallCode = code;
    contents_.preUninstallProgram = path;
    return path;
}

RegistryKeyEntry& Scenario::TestKeyEntry(const std::string& relative) {
    std::string path = relative.empty() ? box_.TestKey() : box_.TestKey() + "\\" + relative;
    std::vector<RegistryKeyEntry>* level = &contents_.roots[kCurrentUser].subkeys;
    for (size_t start = 0;;) {
        size_t slash = path.find('\\', start);
        // At the last part slash is npos, and substr cuts the oversized count at the end of the
        // string. For "Software\CorvelTest\S.T" the parts start at 0, 9 and 20. Existing entries
        // are not searched, so a second call adds another "Software" beside the first.
        level->push_back(RegistryKeyEntry{0, path.substr(start, slash - start), {}, {}});
        if (slash == std::string::npos) return level->back();
        level = &level->back().subkeys;
        start = slash + 1;
    }
}

std::string Scenario::FullKeyPath(const std::string& relative) const {
    return "HKEY_CURRENT_USER\\" + box_.TestKey() + "\\" + relative;
}

bool Scenario::Install(const SentinelOptions& options) { return InstallAt(FreshUninstallerPath(box_), options); }

bool Scenario::InstallAt(const std::string& uninstallerPath, const SentinelOptions& options) {
    uninstaller_ = uninstallerPath;
    if (!WriteProductUninstaller(uninstaller_, contents_)) return false;
    // Has to follow the product's set-up, because sentinels go only where parent directories and
    // keys already exist.
    sentinels_.Install(box_, contents_, options);
    return true;
}

bool Scenario::InstallComposedAsGivenAt(const std::string& uninstallerPath) {
    uninstaller_ = uninstallerPath;
    // Bypasses WriteProductUninstaller, so duplicates and other odd entries reach the script as
    // listed.
    if (!WriteUninstallerWithScript(uninstaller_, ComposeScript(contents_))) return false;
    sentinels_.Install(box_, contents_);
    return true;
}

UninstallerRun Scenario::Start(const std::string& arguments, const std::string& workingDirectory) const {
    UninstallerRun run(RunUninstaller(uninstaller_, arguments, workingDirectory));
    EXPECT_TRUE(run.Process().IsStarted()) << uninstaller_;
    return run;
}

WatchedExit Scenario::RunSilently(const std::string& arguments) const { return Start(arguments).WaitForExit(); }

DrivenRun Scenario::RunWindowed(const Answers& answers, const std::string& arguments) const {
    return Start(arguments).Drive(answers);
}

std::string FreshUninstallerPath(const Sandbox& box) {
    // Gives a name such as "uninst-412-98765.exe": process id and tick count tell runs apart, and
    // the sandbox directory tells tests apart.
    return box.Path("uninst-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount()) + ".exe");
}

::testing::AssertionResult ExitedWith(const WatchedExit& exit, DWORD exitCode) {
    // Checked before the exit code, which says nothing while the process still runs. The captions
    // show which window may have been waiting for an answer.
    if (!exit.exited) {
        ::testing::AssertionResult result = ::testing::AssertionFailure() << "still running after the time-out";
        for (const std::string& caption : exit.windowCaptions) result << "; window \"" << caption << "\"";
        return result;
    }
    if (exit.exitCode != exitCode)
        return ::testing::AssertionFailure() << "exit code " << exit.exitCode << ", wanted " << exitCode;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult QuietlyExitedWith(const WatchedExit& exit, DWORD exitCode) {
    ::testing::AssertionResult ended = ExitedWith(exit, exitCode);
    // A wrong ending is reported ahead of any window, as the more basic failure.
    if (!ended || exit.windowCaptions.empty()) return ended;
    ::testing::AssertionResult result = ::testing::AssertionFailure();
    for (const std::string& caption : exit.windowCaptions) result << "window shown: \"" << caption << "\" ";
    return result;
}

::testing::AssertionResult DrivenToEnd(const DrivenRun& run, DWORD exitCode) {
    // Problems met on the way come first, since they usually explain a time-out or a wrong exit
    // code.
    if (!run.problems.empty()) {
        ::testing::AssertionResult result = ::testing::AssertionFailure();
        for (const std::string& problem : run.problems) result << problem << "; ";
        return result;
    }
    if (!run.exited) return ::testing::AssertionFailure() << "still running after the time-out";
    if (run.exitCode != exitCode)
        return ::testing::AssertionFailure() << "exit code " << run.exitCode << ", wanted " << exitCode;
    return ::testing::AssertionSuccess();
}

}  // namespace corvel_test
