// Self-removal through the system's pending-deletion list, and through wininit.ini when the
// system refuses the request. Every test here runs alone: refusing writes to the Session Manager
// key, and the wininit.ini of the Windows directory, concern every program in the bed.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/scenario.h"
#include "tests/support/system_state.h"

namespace corvel_test {
namespace {

// Puts the bed's wininit.ini back as it was when the test began.
class WininitKeeper {
public:
    WininitKeeper() : existed_(ReadFileBytes(WininitPath(), &bytes_)) {}
    ~WininitKeeper() {
        if (existed_)
            WriteFileBytes(WininitPath(), bytes_);
        else
            DeleteFileA(WininitPath().c_str());
    }

private:
    std::string bytes_;
    bool existed_;
};

// state of wininit.ini before the run (absent, or these bytes)
void SetWininit(bool exists, const std::string& bytes) {
    DeleteFileA(WininitPath().c_str());
    if (exists) {
        ASSERT_TRUE(WriteFileBytes(WininitPath(), bytes));
    }
}

// A product with one file, its uninstaller at uninstaller (a fresh name when empty).
void InstallOneFile(Scenario& s, const std::string& uninstaller = "") {
    s.AddFile("app\\a.txt");
    ASSERT_TRUE(uninstaller.empty() ? s.Install() : s.InstallAt(uninstaller));
}

// Runs it silently; the file must be gone and the run must end with 1.
void RunSilently(const Scenario& s) {
    EXPECT_TRUE(ExitedWith(s.RunSilently("/SILENT"), 1));
    EXPECT_FALSE(PathExists(s.Contents().files[0]));
    s.ExpectSentinelsUnchanged();
}

TEST(SelfRemoval, PendingDeletionLeavesWininitAlone) {
    Scenario s;
    WininitKeeper keeper;
    const std::string before = "[boot]\r\nshell=x\r\n";
    ASSERT_NO_FATAL_FAILURE(SetWininit(true, before));
    ASSERT_NO_FATAL_FAILURE(InstallOneFile(s));
    RunSilently(s);
    EXPECT_TRUE(IsPendingDeletion(s.Uninstaller()));
    EXPECT_EQ(before, ReadFileOrEmpty(WininitPath()));
}

// When the system refuses the pending deletion, the entry goes into wininit.ini; each row of
// the table of what the file holds afterwards, with S the uninstaller's short path.
TEST(SelfRemoval, WininitRouteWhenTheSystemRefuses) {
    WininitKeeper keeper;
    struct Case {
        const char* name;
        bool exists;
        std::string before;
        // after, built from the entry line "NUL=" S
        std::string (*after)(const std::string& before, const std::string& entry);
    } cases[] = {
        {"no file", false, "", [](const std::string&, const std::string& e) { return "[Rename]\r\n" + e; }},
        {"empty file", true, "", [](const std::string&, const std::string& e) { return "[Rename]\r\n" + e; }},
        {"section present", true, "[boot]\r\nx=1\r\n[rename]\r\nNUL=C:\\OTHER.EXE\r\n",
         [](const std::string&, const std::string& e) {
             return "[boot]\r\nx=1\r\n[rename]\r\n" + e + "\r\nNUL=C:\\OTHER.EXE\r\n";
         }},
        {"no section", true, "[boot]\r\nx=1", [](const std::string& b, const std::string& e) {
             return b + "\r\n[Rename]\r\n" + e + "\r\n";
         }},
        {"section line last without CR LF", true, "[boot]\r\n[Rename]",
         [](const std::string& b, const std::string& e) { return b + "\r\n" + e + "\r\n"; }},
        {"entry already present", true, "", nullptr},  // filled from the first run below
    };
    std::string shortPath;
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scenario s("SelfRemoval.WininitRoute." + std::to_string(&c - cases));
        std::string uninstaller = FreshUninstallerPath(s.Box());
        std::string before = c.before;
        if (!c.after) {
            // The entry of this very uninstaller is already in place: the file stays as it is.
            ASSERT_TRUE(WriteFileBytes(uninstaller, "placeholder"));
            before = "[Rename]\r\nNUL=" + ShortPathOf(uninstaller) + "\r\n[boot]\r\n";
        }
        ASSERT_NO_FATAL_FAILURE(SetWininit(c.exists, before));
        {
            ASSERT_NO_FATAL_FAILURE(InstallOneFile(s, uninstaller));
            WriteRefusal refusal(HKEY_LOCAL_MACHINE, kSessionManagerKey);
            ASSERT_TRUE(refusal.IsRefused());
            RunSilently(s);
        }
        std::string entry = "NUL=" + ShortPathOf(uninstaller);
        ASSERT_GT(entry.size(), 4u);
        std::string expected = c.after ? c.after(before, entry) : before;
        EXPECT_EQ(expected, ReadFileOrEmpty(WininitPath()));
        EXPECT_FALSE(IsPendingDeletion(uninstaller));
    }
}

// The same route on a system of the Windows 95 family, as the installer's users had it.
TEST(SelfRemoval, WininitRouteOnTheWindows95Family) {
    WininitKeeper keeper;
    Scenario s;
    Windows98Mode windows98("uninst-route98.exe");
    ASSERT_TRUE(windows98.IsSet());
    ASSERT_NO_FATAL_FAILURE(SetWininit(false, ""));
    {
        ASSERT_NO_FATAL_FAILURE(InstallOneFile(s, s.Path("uninst-route98.exe")));
        WriteRefusal refusal(HKEY_LOCAL_MACHINE, kSessionManagerKey);
        ASSERT_TRUE(refusal.IsRefused());
        RunSilently(s);
    }
    EXPECT_EQ("[Rename]\r\nNUL=" + ShortPathOf(s.Uninstaller()), ReadFileOrEmpty(WininitPath()));
}

TEST(SelfRemoval, NoRemoveTouchesNeitherRoute) {
    WininitKeeper keeper;
    Scenario s;
    ASSERT_TRUE(s.Install());
    ASSERT_NO_FATAL_FAILURE(SetWininit(false, ""));
    {
        WriteRefusal refusal(HKEY_LOCAL_MACHINE, kSessionManagerKey);
        ASSERT_TRUE(refusal.IsRefused());
        EXPECT_TRUE(ExitedWith(s.RunSilently(), 1));
    }
    EXPECT_FALSE(PathExists(WininitPath()));
    EXPECT_FALSE(IsPendingDeletion(s.Uninstaller()));
    s.ExpectSentinelsUnchanged();
}

}  // namespace
}  // namespace corvel_test
