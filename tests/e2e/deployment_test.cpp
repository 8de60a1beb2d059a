// Runs as deployment tools make them: the exit codes of /MSICODES for every way a run ends,
// windowed and silent, and the same code on the log's last line; /RESTORE.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "tests/support/probe.h"
#include "tests/support/scenario.h"
#include "tests/support/system_state.h"
#include "tools/driver/window_driver.h"

namespace corvel_test {
namespace {

constexpr DWORD kSuccess = 0;
constexpr DWORD kUserCancelled = 1602;
constexpr DWORD kAnotherRunning = 1618;
constexpr DWORD kFatalError = 1603;

// What a case holds on to while its run goes: a file held open, a refused key, a mutex.
struct Held {
    std::unique_ptr<HeldOpenFile> file;
    std::unique_ptr<WriteRefusal> refusal;
    HANDLE mutex = nullptr;
    ~Held() {
        if (mutex) CloseHandle(mutex);
    }
};

struct SilentCase {
    const char* what;
    bool ntOnly;
    // Arranges the product (before Install) and what the run meets; false when it could not.
    std::function<bool(Scenario&, Held&)> arrange;
    DWORD code;
};

std::string HeaderLineOf(const std::string& name) { return name + std::string(2, '\0') + "\r\n"; }

TEST(MsiCodes, SilentRunEndsWithTheCodeOfWhatHappened) {
    const bool nt = !BedReportsWindows95Family();
    const SilentCase cases[] = {
        {"completed", false,
         [](Scenario& s, Held&) {
             s.AddFile("app\\a.txt");
             s.AddDirectory("app");
             return s.Install();
         },
         kSuccess},
        {"a file in use stays", false,
         [](Scenario& s, Held& held) {
             std::string locked = s.AddFile("app\\locked.txt");
             if (!s.Install()) return false;
             held.file.reset(new HeldOpenFile(locked));
             return held.file->IsHeld();
         },
         kFatalError},
        {"a key that keeps its subkey", false,
         [](Scenario& s, Held&) {
             s.TestKeyEntry("product").deleteFlag = 1;
             return CreateKey(HKEY_CURRENT_USER, s.Box().TestKey() + "\\product\\foreign") && s.Install();
         },
         kFatalError},
        {"damaged information", false,
         [](Scenario& s, Held&) {
             if (!s.Install()) return false;
             return WriteUninstallerWithScript(s.Uninstaller(), HeaderLineOf(s.Box().ProductName()) + "Shared:\r\n");
         },
         kFatalError},
        {"the pre-uninstall program stops it", false,
         [](Scenario& s, Held&) {
             s.AddPreUninstallProbe("exit0.exe");
             return s.Install();
         },
         kUserCancelled},
        {"another uninstaller of the product runs", false,
         [](Scenario& s, Held& held) {
             if (!s.Install()) return false;
             held.mutex = CreateMutexA(nullptr, TRUE, ("kexo_" + s.Box().ProductName() + "_mutex").c_str());
             return held.mutex != nullptr;
         },
         kAnotherRunning},
        {"the privilege check stops it", true,
         [](Scenario& s, Held& held) {
             std::string key = s.Box().TestKey() + "\\refusing";
             s.TestKeyEntry("refusing").values = {RegistryValueEntry{"v", 1}};
             if (!SetStringValue(HKEY_CURRENT_USER, key, "v", "data") || !s.Install()) return false;
             held.refusal.reset(new WriteRefusal(HKEY_CURRENT_USER, key));
             return held.refusal->IsRefused();
         },
         kFatalError},
    };
    for (const SilentCase& c : cases) {
        if (c.ntOnly && !nt) continue;
        SCOPED_TRACE(c.what);
        Scenario s(std::string("MsiCodes.Silent.") + std::to_string(&c - cases));
        Held held;
        ASSERT_TRUE(c.arrange(s, held));
        std::string log = s.Path("run.log");
        EXPECT_TRUE(QuietlyExitedWith(s.RunSilently("/SILENT /MSICODES /NOREMOVE /LOG=" + log), c.code));
        // The log's last line gives the same code.
        std::string text = ReadFileOrEmpty(log);
        std::string ending = "; exit code " + std::to_string(c.code) + "\r\n";
        EXPECT_TRUE(text.size() > ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0)
            << text;
    }
}

// Without the switch the same runs end as they always did.
TEST(MsiCodes, WithoutTheSwitchTheCodesStayZeroAndOne) {
    Scenario s;
    std::string locked = s.AddFile("app\\locked.txt");
    ASSERT_TRUE(s.Install());
    HeldOpenFile held(locked);
    ASSERT_TRUE(held.IsHeld());
    EXPECT_TRUE(QuietlyExitedWith(s.RunSilently("/SILENT /NOREMOVE"), 1));
}

TEST(MsiCodes, WindowedRunEndsWithTheCodeOfWhatHappened) {
    {
        SCOPED_TRACE("No to the confirmation");
        Scenario s("MsiCodes.Windowed.No");
        s.AddFile("app\\a.txt");
        ASSERT_TRUE(s.Install());
        UninstallerRun run = s.Start("/MSICODES /NOREMOVE");
        ASSERT_TRUE(run.Confirm(IDNO));
        EXPECT_TRUE(ExitedWith(run.WaitForExit(), kUserCancelled));
        EXPECT_TRUE(FileExists(s.Contents().files[0]));
    }
    for (bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "Close with a file in use" : "Close after a clean run");
        Scenario s(std::string("MsiCodes.Windowed.") + (locked ? "locked" : "clean"));
        std::string file = s.AddFile("app\\a.txt");
        ASSERT_TRUE(s.Install());
        std::unique_ptr<HeldOpenFile> holder;
        if (locked) {
            holder.reset(new HeldOpenFile(file));
            ASSERT_TRUE(holder->IsHeld());
        }
        Answers answers;
        answers.openDetails = false;
        DrivenRun run = s.RunWindowed(answers, "/MSICODES /NOREMOVE");
        EXPECT_TRUE(DrivenToEnd(run, locked ? kFatalError : kSuccess));
    }
}

// A close request while the stages still work ends the run, once they are done, with the code
// of what they did: here a file in use that stays.
TEST(MsiCodes, CloseDuringTheRunEndsWithTheRunsCode) {
    Scenario s;
    std::string backup = s.Path("backup\\copy.dll");
    ASSERT_TRUE(WriteFileBytes(backup, "backup copy"));
    s.Contents().backups = {BackupRecordEntry{backup, s.Path("system\\target.dll"), 0, 0, 0, 0}};
    std::string locked = s.AddFile("app\\locked.txt");
    ASSERT_TRUE(s.Install());
    HeldOpenFile holder(locked);
    ASSERT_TRUE(holder.IsHeld());

    UninstallerRun run = s.Start("/MSICODES /NOREMOVE");
    ASSERT_TRUE(run.Confirm());
    HWND progress = run.Progress();
    ASSERT_TRUE(progress);
    HWND question = WaitForMessageBox(run.Id());
    ASSERT_TRUE(question);
    ASSERT_TRUE(PostCloseRequest(progress, false));
    EXPECT_TRUE(WaitForWindowGone(progress, kWindowTimeoutMs));
    if (IsWindow(question) && IsWindowVisible(question)) PressButton(question, IDNO);
    EXPECT_TRUE(ExitedWith(run.WaitForExit(), kFatalError));
}

// A silent run keeps the saved system file only with /RESTORE; without it the copy is deleted
// and the product's version stays.
TEST(RestoreSwitch, SilentRunRestoresTheBackupOnlyWithTheSwitch) {
    for (bool restore : {false, true}) {
        SCOPED_TRACE(restore ? "/RESTORE" : "without /RESTORE");
        Scenario s(std::string("RestoreSwitch.") + (restore ? "restore" : "discard"));
        std::string backup = s.Path("backup\\copy.dll");
        std::string target = s.Path("system\\target.dll");
        ASSERT_TRUE(WriteFileBytes(backup, "the original"));
        ASSERT_TRUE(MakeDirectories(s.Path("system")));  // the target itself is gone: its copy is due
        s.Contents().backups = {BackupRecordEntry{backup, target, 0, 0, 0, 0}};
        ASSERT_TRUE(s.Install());
        EXPECT_TRUE(QuietlyExitedWith(s.RunSilently(restore ? "/SILENT /RESTORE /NOREMOVE" : "/SILENT /NOREMOVE"), 1));
        EXPECT_FALSE(PathExists(backup));
        EXPECT_EQ(restore ? "the original" : "", ReadFileOrEmpty(target));
    }
}

}  // namespace
}  // namespace corvel_test
