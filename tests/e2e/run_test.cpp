// Whole runs of the real uninstaller: what each stage leaves, what the finish shows, how the run
// ends, and the privilege gate.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/scenario.h"
#include "tests/support/system_state.h"
#include "tools/driver/window_driver.h"
#include "ui/resource_ids.h"

namespace corvel_test {
namespace {

const char kCompleted[] = "Uninstallation complete.";
const char kCompletedWithFailures[] = "Uninstallation complete.\nSome elements couldn't be removed.";
const char kPrivilegeMessage[] =
    "You don't have required privileges to uninstall this software. Please have your system administrator (or other "
    "user with higher privileges) uninstall this software.";
const int kCheckMarks[] = {IDC_CHECK_SHARED, IDC_CHECK_BACKUPS, IDC_CHECK_FILES, IDC_CHECK_DIRECTORIES,
                           IDC_CHECK_REGISTRY};

// A product in the sandbox whose lists hold every kind of item the file and directory stages
// meet: nested directories, a read-only file, a file and a directory already gone, a file in a
// directory that is gone, and a file that another process holds open.
struct MixedProduct {
    Scenario scenario;
    std::string locked;
    std::vector<std::string> removedFiles;
    std::vector<std::string> removedDirectories;
    std::unique_ptr<HeldOpenFile> holder;

    void Install() {
        Scenario& s = scenario;
        for (const char* file : {"app\\a.txt", "app\\sub\\b.txt", "app\\sub\\deeper\\c.txt", "app\\readonly.txt"})
            removedFiles.push_back(s.AddFile(file, std::string("data ") + s.Path(file)));
        s.Contents().files.push_back(s.Path("app\\missing.txt"));
        locked = s.AddFile("app\\locked.txt", "locked");
        s.Contents().files.push_back(s.Path("app\\gone\\x.txt"));
        removedDirectories = {s.AddDirectory("app\\sub\\deeper"), s.AddDirectory("app\\sub"),
                              s.AddDirectory("app\\empty", true)};
        s.Contents().directories.push_back(s.Path("app\\missing-dir"));
        s.Contents().directories.push_back(s.Path("app\\gone\\below"));
        s.AddDirectory("app");  // still holds the locked file
        ASSERT_TRUE(SetReadOnly(s.Path("app\\readonly.txt"), true));
        ASSERT_TRUE(s.Install());
        holder.reset(new HeldOpenFile(locked));
        ASSERT_TRUE(holder->IsHeld());
    }

    void ExpectRemovalsDone() const {
        for (const std::string& file : removedFiles) EXPECT_FALSE(PathExists(file)) << file;
        for (const std::string& directory : removedDirectories) EXPECT_FALSE(PathExists(directory)) << directory;
        EXPECT_TRUE(FileExists(locked));
        EXPECT_TRUE(DirectoryExists(ParentOf(locked)));
        EXPECT_FALSE(PathExists(ParentOf(locked) + "\\missing-dir"));
        EXPECT_FALSE(PathExists(ParentOf(locked) + "\\gone"));
        const std::string& uninstaller = scenario.Uninstaller();
        EXPECT_TRUE(FileExists(uninstaller)) << "the uninstaller is only scheduled for deletion";
        EXPECT_TRUE(IsPendingDeletion(uninstaller)) << uninstaller;
        scenario.ExpectSentinelsUnchanged();
    }
};

TEST(WindowedRun, FailuresShowTheSecondLineAndTheDetails) {
    MixedProduct product;
    ASSERT_NO_FATAL_FAILURE(product.Install());

    UninstallerRun run = product.scenario.Start("");
    ASSERT_TRUE(run.Confirm());
    HWND progress = run.Progress();
    ASSERT_TRUE(progress);
    EXPECT_EQ("Removing " + product.scenario.Contents().productName + " from your system...",
              ControlText(progress, IDC_TITLE));
    ASSERT_TRUE(run.WaitForFinish());

    EXPECT_EQ(kCompletedWithFailures, ControlText(progress, IDC_STATUS));
    EXPECT_TRUE(IsControlVisible(progress, IDC_DETAILS_BUTTON));
    EXPECT_TRUE(IsControlEnabled(progress, IDC_DETAILS_BUTTON));
    EXPECT_TRUE(IsControlEnabled(progress, IDC_CLOSE));
    product.ExpectRemovalsDone();

    // Twice: each press opens a fresh dialog with the same text.
    for (int press = 0; press < 2; ++press) {
        ASSERT_TRUE(PressButton(progress, IDC_DETAILS_BUTTON));
        HWND details = WaitForWindow(run.Id(), "Details", kWindowTimeoutMs);
        ASSERT_TRUE(details) << "press " << press;
        std::string text = ControlText(details, IDC_DETAILS_TEXT);
        EXPECT_NE(std::string::npos, text.find(product.locked)) << text;
        EXPECT_NE(std::string::npos, text.find(ParentOf(product.locked) + "\r\n")) << text;
        for (const std::string& file : product.removedFiles) EXPECT_EQ(std::string::npos, text.find(file)) << text;
        EXPECT_EQ(std::string::npos, text.find("missing")) << "absent items are no failures: " << text;
        EXPECT_EQ(std::string::npos, text.find("gone")) << text;
        EXPECT_FALSE(IsWindowEnabled(progress)) << "the owner is disabled while Details is open";
        ASSERT_TRUE(PressButton(details, IDOK));
        ASSERT_TRUE(WaitForWindowGone(details, kWindowTimeoutMs));
    }

    ASSERT_TRUE(run.PressClose());
    EXPECT_TRUE(ExitedWith(run.WaitForExit(), 1));
}

TEST(SilentRun, RemovesTheSameAndShowsNothing) {
    MixedProduct product;
    ASSERT_NO_FATAL_FAILURE(product.Install());
    EXPECT_TRUE(QuietlyExitedWith(product.scenario.RunSilently("/SILENT"), 1));
    product.ExpectRemovalsDone();
}

TEST(WindowedRun, NothingFailedShowsFiveMarksAndEnterCloses) {
    Scenario s;
    ASSERT_TRUE(s.Install());

    UninstallerRun run = s.Start();
    ASSERT_TRUE(run.Confirm());
    ASSERT_TRUE(run.WaitForFinish());
    HWND progress = run.Progress();

    EXPECT_EQ(kCompleted, ControlText(progress, IDC_STATUS));
    for (int mark : kCheckMarks) EXPECT_TRUE(IsControlVisible(progress, mark)) << "check mark " << mark;
    EXPECT_FALSE(IsControlVisible(progress, IDC_DETAILS_BUTTON));
    EXPECT_FALSE(IsControlEnabled(progress, IDC_DETAILS_BUTTON));
    EXPECT_TRUE(IsControlEnabled(progress, IDC_CLOSE));
    EXPECT_EQ(BS_DEFPUSHBUTTON, ControlStyle(progress, IDC_CLOSE) & BS_TYPEMASK);
    HWND close = GetDlgItem(progress, IDC_CLOSE);
    EXPECT_EQ(close, FocusOnceActive(progress, close)) << "Close must hold the focus";

    ASSERT_TRUE(PostKey(progress, VK_RETURN));
    EXPECT_TRUE(ExitedWith(run.WaitForExit(), 1));
    s.ExpectSentinelsUnchanged();
}

// Whichever failure list holds something, the finish shows the second line and Details.
TEST(WindowedRun, EachFailureListAloneShowsTheSecondLine) {
    enum Kind { kFile, kDirectory, kKey };
    for (Kind kind : {kFile, kDirectory, kKey}) {
        const char* names[] = {"file", "directory", "key"};
        SCOPED_TRACE(names[kind]);
        Scenario s(std::string("WindowedRun.EachFailureListAlone.") + names[kind]);
        std::unique_ptr<HeldOpenFile> holder;
        std::string failed;
        if (kind == kFile) {
            failed = s.AddFile("locked.txt");
            holder.reset(new HeldOpenFile(failed));
            ASSERT_TRUE(holder->IsHeld());
        } else if (kind == kDirectory) {
            failed = s.AddDirectory("full");
            ASSERT_TRUE(WriteFileBytes(failed + "\\kept.txt", "x"));
        } else {
            // Flagged for deletion, but its subkey is not listed: the key cannot go.
            s.TestKeyEntry("parent").deleteFlag = 1;
            ASSERT_TRUE(CreateKey(HKEY_CURRENT_USER, s.Box().TestKey() + "\\parent\\child"));
            failed = s.FullKeyPath("parent");
        }
        ASSERT_TRUE(s.Install());

        UninstallerRun run = s.Start();
        ASSERT_TRUE(run.Confirm());
        ASSERT_TRUE(run.WaitForFinish());
        HWND progress = run.Progress();
        EXPECT_EQ(kCompletedWithFailures, ControlText(progress, IDC_STATUS));
        EXPECT_TRUE(IsControlVisible(progress, IDC_DETAILS_BUTTON));
        std::string text;
        ASSERT_TRUE(run.ReadDetails(&text));
        EXPECT_NE(std::string::npos, text.find(failed)) << text;

        ASSERT_TRUE(run.PressClose());
        EXPECT_TRUE(ExitedWith(run.WaitForExit(), 1));
        s.ExpectSentinelsUnchanged();
    }
}

TEST(WindowedRun, CloseBoxAtTheFinishEndsWithOne) {
    Scenario s;
    ASSERT_TRUE(s.Install());

    UninstallerRun run = s.Start();
    ASSERT_TRUE(run.Confirm());
    ASSERT_TRUE(run.WaitForFinish());
    ASSERT_TRUE(PostCloseRequest(run.Progress()));
    EXPECT_TRUE(ExitedWith(run.WaitForExit(), 1));
    s.ExpectSentinelsUnchanged();
}

// The backup question holds the run between the second and third stage; a close request made
// then cancels nothing, and the run ends at its finish without waiting for the user.
TEST(WindowedRun, CloseBoxDuringTheRunLetsItFinishAndEndWithOne) {
    Scenario s;
    std::string backup = s.Path("backup\\copy.dll");
    ASSERT_TRUE(WriteFileBytes(backup, "backup copy"));
    s.Contents().backups = {BackupRecordEntry{backup, s.Path("system\\target.dll"), 0, 0, 0, 0}};
    std::string after = s.AddFile("app\\after.txt");
    s.AddDirectory("app");
    ASSERT_TRUE(s.Install());

    UninstallerRun run = s.Start("");
    ASSERT_TRUE(run.Confirm());
    HWND progress = run.Progress();
    ASSERT_TRUE(progress);
    HWND question = WaitForMessageBox(run.Id());
    ASSERT_TRUE(question);
    EXPECT_NE(std::string::npos, ReadMessageBox(question).text.find("backup copies"));
    EXPECT_TRUE(IsControlVisible(progress, IDC_CHECK_BACKUPS));
    EXPECT_FALSE(IsControlVisible(progress, IDC_CHECK_FILES));

    ASSERT_TRUE(PostCloseRequest(progress, false));
    EXPECT_TRUE(WaitForWindowGone(progress, kWindowTimeoutMs));
    // The box may have ended with the quit request; if it is still up, decline.
    if (IsWindow(question) && IsWindowVisible(question)) PressButton(question, IDNO);

    EXPECT_TRUE(ExitedWith(run.WaitForExit(), 1)) << "the run waited although its window was closed";
    EXPECT_FALSE(PathExists(after));
    EXPECT_FALSE(PathExists(s.Path("app")));
    EXPECT_FALSE(PathExists(backup)) << "declined: the copy is deleted";
    EXPECT_TRUE(IsPendingDeletion(s.Uninstaller()));
    s.ExpectSentinelsUnchanged();
}

TEST(WindowedRun, SecondRunAfterACompleteOneFindsNothingToFail) {
    Scenario s;
    s.AddFile("app\\a.txt");
    s.AddFile("app\\sub\\b.txt");
    s.AddDirectory("app\\sub");
    s.AddDirectory("app");
    s.TestKeyEntry("product").deleteFlag = 1;
    ASSERT_TRUE(CreateKey(HKEY_CURRENT_USER, s.Box().TestKey() + "\\product"));
    ASSERT_TRUE(s.Install());

    EXPECT_TRUE(ExitedWith(s.RunSilently("/SILENT"), 1));
    EXPECT_FALSE(PathExists(s.Path("app")));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, s.Box().TestKey() + "\\product"));

    UninstallerRun second = s.Start("");
    ASSERT_TRUE(second.Confirm());
    ASSERT_TRUE(second.WaitForFinish());
    EXPECT_EQ(kCompleted, ControlText(second.Progress(), IDC_STATUS));
    EXPECT_FALSE(IsControlVisible(second.Progress(), IDC_DETAILS_BUTTON));
    ASSERT_TRUE(second.PressClose());
    EXPECT_TRUE(ExitedWith(second.WaitForExit(), 1));
    s.ExpectSentinelsUnchanged();
}

TEST(NoRemoveMode, SchedulesNothingAndRunsEveryStage) {
    Scenario s;
    s.AddFile("app\\a.txt");
    s.AddDirectory("app");
    ASSERT_TRUE(s.Install());
    std::string wininitBefore;
    bool hadWininit = ReadFileBytes(WininitPath(), &wininitBefore);

    EXPECT_TRUE(ExitedWith(s.RunSilently(), 1));
    EXPECT_FALSE(PathExists(s.Path("app")));
    EXPECT_TRUE(FileExists(s.Uninstaller()));
    EXPECT_FALSE(IsPendingDeletion(s.Uninstaller()));
    std::string wininitAfter;
    EXPECT_EQ(hadWininit, ReadFileBytes(WininitPath(), &wininitAfter));
    EXPECT_EQ(wininitBefore, wininitAfter);
    s.ExpectSentinelsUnchanged();
}

// A key that exists, refuses writes and lists a value stops the run before any stage.
// On the NT platform a listed key that refuses writing stops the run before any stage. The
// Windows 95 family has no key security and makes no check: there the run goes on and the value
// stays as a failure (Wine still refuses the write).
TEST(PrivilegeGate, RefusedKeyStopsAnNtRunBeforeAnyStage) {
    const bool nt = !BedReportsWindows95Family();
    for (bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent" : "windowed");
        Scenario s(std::string("PrivilegeGate.RefusedKey.") + (silent ? "silent" : "windowed"));
        std::string file = s.AddFile("app\\a.txt");
        std::string key = s.Box().TestKey() + "\\refusing";
        s.TestKeyEntry("refusing").values = {RegistryValueEntry{"v", 1}};
        ASSERT_TRUE(SetStringValue(HKEY_CURRENT_USER, key, "v", "data"));
        ASSERT_TRUE(s.Install());
        WriteRefusal refusal(HKEY_CURRENT_USER, key);
        ASSERT_TRUE(refusal.IsRefused());

        std::string arguments = silent ? "/SILENT" : "";
        if (!nt) arguments += " /NOREMOVE";
        UninstallerRun run = s.Start(arguments);
        if (!silent) {
            ASSERT_TRUE(run.Confirm());
            HWND progress = run.Progress();
            ASSERT_TRUE(progress);
            if (nt) {
                HWND message = WaitForMessageBox(run.Id());
                ASSERT_TRUE(message);
                MessageBoxContent content = ReadMessageBox(message);
                EXPECT_EQ(kUninstallerCaption, content.caption);
                EXPECT_EQ(kPrivilegeMessage, content.text);
                EXPECT_EQ(std::vector<int>{IDOK}, content.buttons);
                EXPECT_EQ(progress, content.owner);
                for (int mark : kCheckMarks) EXPECT_FALSE(IsControlVisible(progress, mark)) << "check mark " << mark;
                ASSERT_TRUE(PressButton(message, IDOK));
            } else {
                ASSERT_TRUE(run.WaitForFinish());
                ASSERT_TRUE(run.PressClose());
            }
        }
        WatchedExit exit = run.WaitForExit();
        DWORD code = nt ? 0 : 1;
        EXPECT_TRUE(silent ? QuietlyExitedWith(exit, code) : ExitedWith(exit, code));
        EXPECT_EQ(nt, FileExists(file));
        EXPECT_TRUE(ValueExists(HKEY_CURRENT_USER, key, "v"));
        if (nt) EXPECT_FALSE(IsPendingDeletion(s.Uninstaller()));
        s.ExpectSentinelsUnchanged();
    }
}

// The Windows 95 family has no key security: no check is made and the run goes on.
TEST(PrivilegeGate, Windows95FamilyMakesNoCheck) {
    Scenario s;
    std::string file = s.AddFile("app\\a.txt");
    std::string key = s.Box().TestKey() + "\\refusing";
    s.TestKeyEntry("refusing").values = {RegistryValueEntry{"v", 1}};
    ASSERT_TRUE(SetStringValue(HKEY_CURRENT_USER, key, "v", "data"));
    ASSERT_TRUE(s.InstallAt(s.Path("uninst-gate98.exe")));
    Windows98Mode windows98("uninst-gate98.exe");
    ASSERT_TRUE(windows98.IsSet());
    WriteRefusal refusal(HKEY_CURRENT_USER, key);
    ASSERT_TRUE(refusal.IsRefused());

    EXPECT_TRUE(ExitedWith(s.RunSilently(), 1));
    EXPECT_FALSE(PathExists(file));
    s.ExpectSentinelsUnchanged();
}

// The built executable with a progress window template whose one control is of a class that
// does not exist: CreateDialogParamA then fails, as it does when the system cannot make the
// window. Gives its path, "" when it cannot be made.
std::string ExecutableWithoutProgressWindow(const Sandbox& box) {
    std::string dialog;
    auto word = [&](WORD w) { dialog.append(reinterpret_cast<const char*>(&w), 2); };
    auto dword = [&](DWORD d) { dialog.append(reinterpret_cast<const char*>(&d), 4); };
    auto text = [&](const char* s) {
        for (; *s; ++s) word(static_cast<WORD>(*s));
        word(0);
    };
    dword(WS_POPUP | WS_VISIBLE | WS_CAPTION);  // DLGTEMPLATE: style, extended style, one control,
    dword(0);                                   // position and size, no menu, default class,
    word(1);                                    // caption
    for (WORD v : {0, 0, 100, 50}) word(v);
    word(0);
    word(0);
    text("broken");
    while (dialog.size() % 4) dialog.push_back(0);
    dword(WS_CHILD | WS_VISIBLE);  // DLGITEMTEMPLATE: style, extended style, position and size, id,
    dword(0);                      // class by name, no text, no creation data
    for (WORD v : {0, 0, 10, 10}) word(v);
    word(1);
    text("CorvelNoSuchClass");
    word(0);
    word(0);

    std::string work = box.Path("no-progress-window.exe");
    if (!WriteFileBytes(work, BuiltUninstallerBytes())) return "";
    HANDLE update = BeginUpdateResourceA(work.c_str(), FALSE);
    if (!update) return "";
    BOOL replaced = UpdateResourceA(update, RT_DIALOG, MAKEINTRESOURCEA(IDD_PROGRESS),
                                    MAKELANGID(LANG_FINNISH, SUBLANG_DEFAULT), &dialog[0],
                                    static_cast<DWORD>(dialog.size()));
    if (!EndUpdateResourceA(update, FALSE) || !replaced) return "";
    return work;
}

// Without its window a run would remove things that the user cannot follow: it stops instead.
TEST(WindowedRun, NoProgressWindowRemovesNothing) {
    Scenario s;
    std::string file = s.AddFile("app\\a.txt");
    std::string executable = ExecutableWithoutProgressWindow(s.Box());
    ASSERT_FALSE(executable.empty());
    ASSERT_TRUE(s.Install());
    // The product's uninstaller made from that executable instead of the built one.
    ASSERT_TRUE(WriteProductUninstallerFrom(executable, s.Uninstaller(), s.Contents()));

    UninstallerRun run = s.Start("");
    ASSERT_TRUE(run.Confirm());
    // The confirmation may still be up for a moment: wait for the box that follows it.
    HWND message = nullptr;
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (HWND window : VisibleWindowsOf(run.Id()))
                if (ControlText(window, kMessageBoxTextId).find("progress window") != std::string::npos) message = window;
            return message != nullptr;
        },
        kWindowTimeoutMs));
    MessageBoxContent content = ReadMessageBox(message);
    EXPECT_EQ(kUninstallerCaption, content.caption);
    EXPECT_EQ("The progress window couldn't be opened. Nothing has been removed.", content.text);
    EXPECT_EQ(std::vector<int>{IDOK}, content.buttons);
    EXPECT_EQ(nullptr, content.owner);
    ASSERT_TRUE(PressButton(message, IDOK));
    EXPECT_TRUE(ExitedWith(run.WaitForExit(), 0));
    EXPECT_TRUE(FileExists(file));
    EXPECT_FALSE(IsPendingDeletion(s.Uninstaller()));

    // A silent run needs no window and goes through.
    EXPECT_TRUE(ExitedWith(s.RunSilently(), 1));
    EXPECT_FALSE(PathExists(file));
    s.ExpectSentinelsUnchanged();
}

}  // namespace
}  // namespace corvel_test
