// /REBOOTOK: what is in use when the uninstaller runs goes at the next restart, through the
// system's pending-deletion list or, on the Windows 95 family, wininit.ini. Every test here runs
// alone: they refuse writes to the Session Manager key or edit the Windows directory's wininit.ini.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/scenario.h"
#include "tests/support/system_state.h"
#include "tools/driver/window_driver.h"

namespace corvel_test {
namespace {

constexpr DWORD kSuccess = 0;
constexpr DWORD kRestartRequired = 3010;
constexpr DWORD kFatalError = 1603;

// Where each path stands in the system's pending-deletion list; npos when it is not there.
std::vector<size_t> PendingPositions(const std::vector<std::string>& paths) {
    std::vector<std::string> pending = PendingDeletions();
    std::vector<size_t> positions;
    for (const std::string& path : paths) {
        size_t at = std::string::npos;
        for (size_t i = 0; i < pending.size(); ++i)
            if (lstrcmpiA(pending[i].c_str(), path.c_str()) == 0) at = i;
        positions.push_back(at);
    }
    return positions;
}

// A product whose directory holds its uninstaller: prod\a.txt goes at once; prod\locked.txt and
// prod\sub\held.txt are held open. The directories are listed parent first.
struct InUseProduct {
    Scenario s;
    std::string removable, locked, held;
    std::unique_ptr<HeldOpenFile> lockedHolder, heldHolder;

    explicit InUseProduct(const std::string& name) : s(name) {}
    bool Install() {
        removable = s.AddFile("prod\\a.txt");
        locked = s.AddFile("prod\\locked.txt");
        held = s.AddFile("prod\\sub\\held.txt");
        s.AddDirectory("prod");
        s.AddDirectory("prod\\sub");
        if (!s.InstallAt(s.Path("prod\\uninst" + std::to_string(GetTickCount()) + ".exe"))) return false;
        lockedHolder.reset(new HeldOpenFile(locked));
        heldHolder.reset(new HeldOpenFile(held));
        return lockedHolder->IsHeld() && heldHolder->IsHeld();
    }
};

TEST(RebootOk, FilesInUseThenTheUninstallerThenDirectoriesDeepestFirst) {
    if (BedReportsWindows95Family()) GTEST_SKIP() << "the pending-deletion list of the NT family";
    InUseProduct p("RebootOk.Order");
    ASSERT_TRUE(p.Install());
    std::string log = p.s.Path("run.log");
    EXPECT_TRUE(QuietlyExitedWith(p.s.RunSilently("/SILENT /MSICODES /REBOOTOK /LOG=" + log), kRestartRequired));
    EXPECT_FALSE(PathExists(p.removable));
    // The log's lines about the restart, in the order queued, and its last line.
    std::vector<std::string> restartLines;
    std::string text = ReadFileOrEmpty(log);
    for (size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        std::string line = text.substr(start, end - start);
        if (line.find("restart") != std::string::npos) restartLines.push_back(line);
    }
    std::vector<std::string> expected = {
        "Files: queued for the restart: " + p.locked,
        "Files: queued for the restart: " + p.held,
        "Self-removal: queued for the restart in the system's list: " + p.s.Uninstaller(),
        "Directories: queued for the restart: " + p.s.Path("prod\\sub"),
        "Directories: queued for the restart: " + p.s.Path("prod"),
        "End: 1 removed, 0 failed, 4 waiting for the restart; exit code 3010",
    };
    EXPECT_EQ(expected, restartLines);
    std::vector<size_t> at =
        PendingPositions({p.locked, p.held, p.s.Uninstaller(), p.s.Path("prod\\sub"), p.s.Path("prod")});
    for (size_t i = 0; i < at.size(); ++i) ASSERT_NE(std::string::npos, at[i]) << "entry " << i << " not queued";
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << at[0] << " " << at[1] << " " << at[2] << " " << at[3] << " " << at[4];
    p.s.ExpectSentinelsUnchanged();
}

// The same product without the switch, and in a run that may not queue (the system refuses the
// pending deletion, as it does to a user who is no administrator): failures, code 1603.
TEST(RebootOk, WithoutTheSwitchOrTheRightWhatIsInUseStaysAFailure) {
    if (BedReportsWindows95Family()) GTEST_SKIP() << "the pending-deletion list of the NT family";
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "the system refuses" : "without /REBOOTOK");
        InUseProduct p(std::string("RebootOk.Stays.") + (refused ? "refused" : "noswitch"));
        ASSERT_TRUE(p.Install());
        {
            std::unique_ptr<WriteRefusal> refusal;
            if (refused) {
                refusal.reset(new WriteRefusal(HKEY_LOCAL_MACHINE, kSessionManagerKey));
                ASSERT_TRUE(refusal->IsRefused());
            }
            std::string arguments = refused ? "/SILENT /MSICODES /REBOOTOK /NOREMOVE" : "/SILENT /MSICODES /NOREMOVE";
            EXPECT_TRUE(QuietlyExitedWith(p.s.RunSilently(arguments), kFatalError));
        }
        std::vector<size_t> at = PendingPositions({p.locked, p.held, p.s.Path("prod\\sub"), p.s.Path("prod")});
        for (size_t i = 0; i < at.size(); ++i) EXPECT_EQ(std::string::npos, at[i]) << "entry " << i << " queued";
        EXPECT_TRUE(FileExists(p.locked));
    }
}

// A directory that holds nothing but the uninstaller goes with it, and asks for no restart.
TEST(RebootOk, DirectoryOfTheUninstallerAloneAsksForNoRestart) {
    if (BedReportsWindows95Family()) GTEST_SKIP() << "the pending-deletion list of the NT family";
    Scenario s;
    s.AddFile("prod\\bin\\a.txt");
    s.AddDirectory("prod\\bin");
    s.AddDirectory("prod");
    ASSERT_TRUE(s.InstallAt(s.Path("prod\\bin\\uninst" + std::to_string(GetTickCount()) + ".exe")));
    EXPECT_TRUE(QuietlyExitedWith(s.RunSilently("/SILENT /MSICODES /REBOOTOK"), kSuccess));
    std::vector<size_t> at = PendingPositions({s.Uninstaller(), s.Path("prod\\bin"), s.Path("prod")});
    for (size_t i = 0; i < at.size(); ++i) ASSERT_NE(std::string::npos, at[i]) << "entry " << i << " not queued";
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
}

// The finish names the restart, and Details lists what waits for it in a group of its own.
TEST(RebootOk, WindowedFinishSaysWhatWaitsForTheRestart) {
    if (BedReportsWindows95Family()) GTEST_SKIP() << "the pending-deletion list of the NT family";
    InUseProduct p("RebootOk.Windowed");
    ASSERT_TRUE(p.Install());
    DrivenRun run = p.s.RunWindowed(Answers(), "/MSICODES /REBOOTOK");
    EXPECT_TRUE(DrivenToEnd(run, kRestartRequired));
    EXPECT_EQ("Uninstallation complete.\nSome elements will be removed when Windows restarts.", run.status);
    EXPECT_TRUE(run.detailsShown);
    EXPECT_EQ("Will be removed when Windows restarts:\r\n" + p.locked + "\r\n" + p.held + "\r\n" + p.s.Path("prod\\sub") +
                  "\r\n" + p.s.Path("prod") + "\r\n",
              run.details);
}

// The Windows 95 family: files in use go into wininit.ini's [Rename] section in the order met,
// and their directory, which that system cannot remove at restart, stays and is reported.
TEST(RebootOk, Windows95FamilyQueuesFilesInWininitAndReportsTheirDirectory) {
    std::string wininitBefore;
    bool hadWininit = ReadFileBytes(WininitPath(), &wininitBefore);
    DeleteFileA(WininitPath().c_str());
    {
        Scenario s;
        Windows98Mode windows98("uninst-reboot98.exe");
        ASSERT_TRUE(windows98.IsSet());
        std::string first = s.AddFile("prod\\first.txt");
        std::string second = s.AddFile("prod\\second.txt");
        s.AddDirectory("prod");
        ASSERT_TRUE(s.InstallAt(s.Path("uninst-reboot98.exe")));
        HeldOpenFile holdFirst(first), holdSecond(second);
        ASSERT_TRUE(holdFirst.IsHeld() && holdSecond.IsHeld());
        EXPECT_TRUE(QuietlyExitedWith(s.RunSilently("/SILENT /MSICODES /REBOOTOK /NOREMOVE"), kFatalError));
        EXPECT_EQ("[Rename]\r\nNUL=" + ShortPathOf(first) + "\r\nNUL=" + ShortPathOf(second),
                  ReadFileOrEmpty(WininitPath()));
        EXPECT_FALSE(IsPendingDeletion(first));
        EXPECT_TRUE(DirectoryExists(s.Path("prod")));
    }
    if (hadWininit)
        WriteFileBytes(WininitPath(), wininitBefore);
    else
        DeleteFileA(WininitPath().c_str());
}

}  // namespace
}  // namespace corvel_test
