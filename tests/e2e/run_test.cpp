// Whole runs of the real uninstaller: what each stage leaves, what the finish shows, how the run
// ends, and the privilege gate.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/run_driver.h"
#include "tests/support/sentinel.h"

namespace corvel_test {
namespace {

const char kCompleted[] = "Uninstallation complete.";
const char kCompletedWithFailures[] = "Uninstallation complete.\nSome elements couldn't be removed.";
const char kPrivilegeMessage[] =
    "You don't have required privileges to uninstall this software. Please have your system administrator (or other "
    "user with higher privileges) uninstall this software.";
const int kCheckMarks[] = {IDC_CHECK_SHARED, IDC_CHECK_BACKUPS, IDC_CHECK_FILES, IDC_CHECK_DIRECTORIES,
                           IDC_CHECK_REGISTRY};

// The key at path (backslash-separated, under one root), made of keys that are not deleted.
RegistryKeyEntry& KeyAt(std::vector<RegistryKeyEntry>& keys, const std::string& path) {
    size_t slash = path.find('\\');
    std::string name = path.substr(0, slash);
    keys.push_back(RegistryKeyEntry{0, name, {}, {}});
    if (slash == std::string::npos) return keys.back();
    return KeyAt(keys.back().subkeys, path.substr(slash + 1));
}

// A product in the sandbox whose lists hold every kind of item the file and directory stages
// meet: nested directories, a read-only file, a file and a directory already gone, a file in a
// directory that is gone, and a file that another process holds open.
struct MixedProduct {
    ScriptContents contents;
    std::string uninstaller;
    std::string locked;
    std::vector<std::string> removedFiles;
    std::vector<std::string> removedDirectories;
    std::unique_ptr<HeldOpenFile> holder;
    Sentinels sentinels;

    void Install(const Sandbox& box) {
        contents.productName = box.ProductName();
        std::string app = box.Path("app");
        removedFiles = {app + "\\a.txt", app + "\\sub\\b.txt", app + "\\sub\\deeper\\c.txt", app + "\\readonly.txt"};
        locked = app + "\\locked.txt";
        contents.files = removedFiles;
        contents.files.push_back(app + "\\missing.txt");
        contents.files.push_back(locked);
        contents.files.push_back(app + "\\gone\\x.txt");
        removedDirectories = {app + "\\sub\\deeper", app + "\\sub", app + "\\empty"};
        contents.directories = removedDirectories;
        contents.directories.push_back(app + "\\missing-dir");
        contents.directories.push_back(app + "\\gone\\below");
        contents.directories.push_back(app);  // still holds the locked file
        for (const std::string& file : removedFiles) ASSERT_TRUE(WriteFileBytes(file, "data " + file));
        ASSERT_TRUE(WriteFileBytes(locked, "locked"));
        ASSERT_TRUE(MakeDirectories(app + "\\empty"));
        ASSERT_TRUE(SetReadOnly(app + "\\readonly.txt", true));
        uninstaller = FreshUninstallerPath(box);
        ASSERT_TRUE(WriteProductUninstaller(uninstaller, contents));
        sentinels.Install(box, contents);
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
        EXPECT_TRUE(FileExists(uninstaller)) << "the uninstaller is only scheduled for deletion";
        EXPECT_TRUE(IsPendingDeletion(uninstaller)) << uninstaller;
        sentinels.ExpectUnchanged();
    }
};

TEST(WindowedRun, FailuresShowTheSecondLineAndTheDetails) {
    Sandbox box;
    MixedProduct product;
    ASSERT_NO_FATAL_FAILURE(product.Install(box));

    ChildProcess run = RunUninstaller(product.uninstaller);
    ASSERT_TRUE(ConfirmRemoval(run));
    HWND progress = WaitForProgressWindow(run.Id());
    ASSERT_TRUE(progress);
    EXPECT_EQ("Removing " + product.contents.productName + " from your system...", ControlText(progress, IDC_TITLE));
    ASSERT_TRUE(WaitForCompletion(progress));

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

    ASSERT_TRUE(PressButton(progress, IDC_CLOSE));
    WatchedExit exit = WaitForExitWatchingWindows(run, kExitTimeoutMs);
    ASSERT_TRUE(exit.exited);
    EXPECT_EQ(1u, exit.exitCode);
}

TEST(SilentRun, RemovesTheSameAndShowsNothing) {
    Sandbox box;
    MixedProduct product;
    ASSERT_NO_FATAL_FAILURE(product.Install(box));

    ChildProcess run = RunUninstaller(product.uninstaller, "/SILENT");
    WatchedExit exit = WaitForExitWatchingWindows(run, kExitTimeoutMs);
    ASSERT_TRUE(exit.exited);
    EXPECT_EQ(1u, exit.exitCode);
    EXPECT_TRUE(exit.windowCaptions.empty()) << exit.windowCaptions[0];
    product.ExpectRemovalsDone();
}

TEST(WindowedRun, NothingFailedShowsFiveMarksAndEnterCloses) {
    Sandbox box;
    ScriptContents contents;
    contents.productName = box.ProductName();
    std::string uninstaller = FreshUninstallerPath(box);
    ASSERT_TRUE(WriteProductUninstaller(uninstaller, contents));
    Sentinels sentinels;
    sentinels.Install(box, contents);

    ChildProcess run = RunUninstaller(uninstaller, "/NOREMOVE");
    ASSERT_TRUE(ConfirmRemoval(run));
    HWND progress = WaitForProgressWindow(run.Id());
    ASSERT_TRUE(progress);
    ASSERT_TRUE(WaitForCompletion(progress));

    EXPECT_EQ(kCompleted, ControlText(progress, IDC_STATUS));
    for (int mark : kCheckMarks) EXPECT_TRUE(IsControlVisible(progress, mark)) << "check mark " << mark;
    EXPECT_FALSE(IsControlVisible(progress, IDC_DETAILS_BUTTON));
    EXPECT_FALSE(IsControlEnabled(progress, IDC_DETAILS_BUTTON));
    EXPECT_TRUE(IsControlEnabled(progress, IDC_CLOSE));
    EXPECT_EQ(BS_DEFPUSHBUTTON, ControlStyle(progress, IDC_CLOSE) & BS_TYPEMASK);
    // Windows of parallel tests take the activation from each other, and with it the focus: only
    // while the window is still active does its focus tell anything.
    GUITHREADINFO gui = {};
    gui.cbSize = sizeof gui;
    ASSERT_TRUE(GetGUIThreadInfo(run.MainThreadId(), &gui));
    if (gui.hwndActive == progress) {
        EXPECT_EQ(GetDlgItem(progress, IDC_CLOSE), gui.hwndFocus) << "Close must hold the focus";
    }

    ASSERT_TRUE(PostKey(progress, VK_RETURN));
    WatchedExit exit = WaitForExitWatchingWindows(run, kExitTimeoutMs);
    ASSERT_TRUE(exit.exited);
    EXPECT_EQ(1u, exit.exitCode);
    sentinels.ExpectUnchanged();
}

// Whichever failure list holds something, the finish shows the second line and Details.
TEST(WindowedRun, EachFailureListAloneShowsTheSecondLine) {
    enum Kind { kFile, kDirectory, kKey };
    for (Kind kind : {kFile, kDirectory, kKey}) {
        const char* names[] = {"file", "directory", "key"};
        SCOPED_TRACE(names[kind]);
        Sandbox box(std::string("WindowedRun.EachFailureListAlone.") + names[kind]);
        ScriptContents contents;
        contents.productName = box.ProductName();
        std::unique_ptr<HeldOpenFile> holder;
        std::string failed;
        if (kind == kFile) {
            failed = box.Path("locked.txt");
            contents.files = {failed};
            ASSERT_TRUE(WriteFileBytes(failed, "x"));
            holder.reset(new HeldOpenFile(failed));
            ASSERT_TRUE(holder->IsHeld());
        } else if (kind == kDirectory) {
            failed = box.Path("full");
            contents.directories = {failed};
            ASSERT_TRUE(WriteFileBytes(failed + "\\kept.txt", "x"));
        } else {
            // Flagged for deletion, but its subkey is not listed: the key cannot go.
            KeyAt(contents.roots[kCurrentUser].subkeys, box.TestKey() + "\\parent").deleteFlag = 1;
            ASSERT_TRUE(CreateKey(HKEY_CURRENT_USER, box.TestKey() + "\\parent\\child"));
            failed = "HKEY_CURRENT_USER\\" + box.TestKey() + "\\parent";
        }
        std::string uninstaller = FreshUninstallerPath(box);
        ASSERT_TRUE(WriteProductUninstaller(uninstaller, contents));
        Sentinels sentinels;
        sentinels.Install(box, contents);

        ChildProcess run = RunUninstaller(uninstaller, "/NOREMOVE");
        ASSERT_TRUE(ConfirmRemoval(run));
        HWND progress = WaitForProgressWindow(run.Id());
        ASSERT_TRUE(progress);
        ASSERT_TRUE(WaitForCompletion(progress));
        EXPECT_EQ(kCompletedWithFailures, ControlText(progress, IDC_STATUS));
        EXPECT_TRUE(IsControlVisible(progress, IDC_DETAILS_BUTTON));

        ASSERT_TRUE(PressButton(progress, IDC_DETAILS_BUTTON));
        HWND details = WaitForWindow(run.Id(), "Details", kWindowTimeoutMs);
        ASSERT_TRUE(details);
        std::string text = ControlText(details, IDC_DETAILS_TEXT);
        EXPECT_NE(std::string::npos, text.find(failed)) << text;
        ASSERT_TRUE(PressButton(details, IDOK));
        ASSERT_TRUE(WaitForWindowGone(details, kWindowTimeoutMs));

        ASSERT_TRUE(PressButton(progress, IDC_CLOSE));
        WatchedExit exit = WaitForExitWatchingWindows(run, kExitTimeoutMs);
        ASSERT_TRUE(exit.exited);
        EXPECT_EQ(1u, exit.exitCode);
        sentinels.ExpectUnchanged();
    }
}

TEST(WindowedRun, CloseBoxAtTheFinishEndsWithOne) {
    Sandbox box;
    ScriptContents contents;
    contents.productName = box.ProductName();
    std::string uninstaller = FreshUninstallerPath(box);
    ASSERT_TRUE(WriteProductUninstaller(uninstaller, contents));
    Sentinels sentinels;
    sentinels.Install(box, contents);

    ChildProcess run = RunUninstaller(uninstaller, "/NOREMOVE");
    ASSERT_TRUE(ConfirmRemoval(run));
    HWND progress = WaitForProgressWindow(run.Id());
    ASSERT_TRUE(progress);
    ASSERT_TRUE(WaitForCompletion(progress));
    ASSERT_TRUE(PostCloseRequest(progress));
    WatchedExit exit = WaitForExitWatchingWindows(run, kExitTimeoutMs);
    ASSERT_TRUE(exit.exited);
    EXPECT_EQ(1u, exit.exitCode);
    sentinels.ExpectUnchanged();
}

// The backup question holds the run between the second and third stage; a close request made
// then cancels nothing, and the run ends at its finish without waiting for the user.
TEST(WindowedRun, CloseBoxDuringTheRunLetsItFinishAndEndWithOne) {
    Sandbox box;
    ScriptContents contents;
    contents.productName = box.ProductName();
    std::string backup = box.Path("backup\\copy.dll");
    ASSERT_TRUE(WriteFileBytes(backup, "backup copy"));
    contents.backups = {BackupRecordEntry{backup, box.Path("system\\target.dll"), 0, 0, 0, 0}};
    contents.files = {box.Path("app\\after.txt")};
    contents.directories = {box.Path("app")};
    ASSERT_TRUE(WriteFileBytes(contents.files[0], "x"));
    std::string uninstaller = FreshUninstallerPath(box);
    ASSERT_TRUE(WriteProductUninstaller(uninstaller, contents));
    Sentinels sentinels;
    sentinels.Install(box, contents);

    ChildProcess run = RunUninstaller(uninstaller);
    ASSERT_TRUE(ConfirmRemoval(run));
    HWND progress = WaitForProgressWindow(run.Id());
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

    WatchedExit exit = WaitForExitWatchingWindows(run, kExitTimeoutMs);
    ASSERT_TRUE(exit.exited) << "the run waited although its window was closed";
    EXPECT_EQ(1u, exit.exitCode);
    EXPECT_FALSE(PathExists(contents.files[0]));
    EXPECT_FALSE(PathExists(box.Path("app")));
    EXPECT_FALSE(PathExists(backup)) << "declined: the copy is deleted";
    EXPECT_TRUE(IsPendingDeletion(uninstaller));
    sentinels.ExpectUnchanged();
}

TEST(WindowedRun, SecondRunAfterACompleteOneFindsNothingToFail) {
    Sandbox box;
    ScriptContents contents;
    contents.productName = box.ProductName();
    contents.files = {box.Path("app\\a.txt"), box.Path("app\\sub\\b.txt")};
    contents.directories = {box.Path("app\\sub"), box.Path("app")};
    KeyAt(contents.roots[kCurrentUser].subkeys, box.TestKey() + "\\product").deleteFlag = 1;
    for (const std::string& file : contents.files) ASSERT_TRUE(WriteFileBytes(file, "x"));
    ASSERT_TRUE(CreateKey(HKEY_CURRENT_USER, box.TestKey() + "\\product"));
    std::string uninstaller = FreshUninstallerPath(box);
    ASSERT_TRUE(WriteProductUninstaller(uninstaller, contents));
    Sentinels sentinels;
    sentinels.Install(box, contents);

    ChildProcess first = RunUninstaller(uninstaller, "/SILENT");
    WatchedExit firstExit = WaitForExitWatchingWindows(first, kExitTimeoutMs);
    ASSERT_TRUE(firstExit.exited);
    EXPECT_EQ(1u, firstExit.exitCode);
    EXPECT_FALSE(PathExists(box.Path("app")));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, box.TestKey() + "\\product"));

    ChildProcess second = RunUninstaller(uninstaller);
    ASSERT_TRUE(ConfirmRemoval(second));
    HWND progress = WaitForProgressWindow(second.Id());
    ASSERT_TRUE(progress);
    ASSERT_TRUE(WaitForCompletion(progress));
    EXPECT_EQ(kCompleted, ControlText(progress, IDC_STATUS));
    EXPECT_FALSE(IsControlVisible(progress, IDC_DETAILS_BUTTON));
    ASSERT_TRUE(PressButton(progress, IDC_CLOSE));
    WatchedExit exit = WaitForExitWatchingWindows(second, kExitTimeoutMs);
    ASSERT_TRUE(exit.exited);
    EXPECT_EQ(1u, exit.exitCode);
    sentinels.ExpectUnchanged();
}

TEST(NoRemoveMode, SchedulesNothingAndRunsEveryStage) {
    Sandbox box;
    ScriptContents contents;
    contents.productName = box.ProductName();
    contents.files = {box.Path("app\\a.txt")};
    contents.directories = {box.Path("app")};
    ASSERT_TRUE(WriteFileBytes(contents.files[0], "x"));
    std::string uninstaller = FreshUninstallerPath(box);
    ASSERT_TRUE(WriteProductUninstaller(uninstaller, contents));
    Sentinels sentinels;
    sentinels.Install(box, contents);
    std::string wininitBefore;
    bool hadWininit = ReadFileBytes(WininitPath(), &wininitBefore);

    ChildProcess run = RunUninstaller(uninstaller, "/SILENT /NOREMOVE");
    WatchedExit exit = WaitForExitWatchingWindows(run, kExitTimeoutMs);
    ASSERT_TRUE(exit.exited);
    EXPECT_EQ(1u, exit.exitCode);
    EXPECT_FALSE(PathExists(box.Path("app")));
    EXPECT_TRUE(FileExists(uninstaller));
    EXPECT_FALSE(IsPendingDeletion(uninstaller));
    std::string wininitAfter;
    EXPECT_EQ(hadWininit, ReadFileBytes(WininitPath(), &wininitAfter));
    EXPECT_EQ(wininitBefore, wininitAfter);
    sentinels.ExpectUnchanged();
}

// A key that exists, refuses writes and lists a value stops the run before any stage.
TEST(PrivilegeGate, RefusedKeyStopsTheRunBeforeAnyStage) {
    for (bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent" : "windowed");
        Sandbox box(std::string("PrivilegeGate.RefusedKey.") + (silent ? "silent" : "windowed"));
        ScriptContents contents;
        contents.productName = box.ProductName();
        contents.files = {box.Path("app\\a.txt")};
        ASSERT_TRUE(WriteFileBytes(contents.files[0], "x"));
        std::string key = box.TestKey() + "\\refusing";
        KeyAt(contents.roots[kCurrentUser].subkeys, key).values = {RegistryValueEntry{"v", 1}};
        ASSERT_TRUE(SetStringValue(HKEY_CURRENT_USER, key, "v", "data"));
        std::string uninstaller = FreshUninstallerPath(box);
        ASSERT_TRUE(WriteProductUninstaller(uninstaller, contents));
        Sentinels sentinels;
        sentinels.Install(box, contents);
        WriteRefusal refusal(HKEY_CURRENT_USER, key);
        ASSERT_TRUE(refusal.IsRefused());

        ChildProcess run = RunUninstaller(uninstaller, silent ? "/SILENT" : "");
        if (!silent) {
            ASSERT_TRUE(ConfirmRemoval(run));
            HWND progress = WaitForProgressWindow(run.Id());
            ASSERT_TRUE(progress);
            HWND message = WaitForMessageBox(run.Id());
            ASSERT_TRUE(message);
            MessageBoxContent content = ReadMessageBox(message);
            EXPECT_EQ(kUninstallerCaption, content.caption);
            EXPECT_EQ(kPrivilegeMessage, content.text);
            EXPECT_EQ(std::vector<int>{IDOK}, content.buttons);
            EXPECT_EQ(progress, content.owner);
            for (int mark : kCheckMarks) EXPECT_FALSE(IsControlVisible(progress, mark)) << "check mark " << mark;
            ASSERT_TRUE(PressButton(message, IDOK));
        }
        WatchedExit exit = WaitForExitWatchingWindows(run, kExitTimeoutMs);
        ASSERT_TRUE(exit.exited);
        EXPECT_EQ(0u, exit.exitCode);
        if (silent) {
            EXPECT_TRUE(exit.windowCaptions.empty());
        }
        EXPECT_TRUE(FileExists(contents.files[0]));
        EXPECT_TRUE(ValueExists(HKEY_CURRENT_USER, key, "v"));
        EXPECT_FALSE(IsPendingDeletion(uninstaller));
        sentinels.ExpectUnchanged();
    }
}

// The Windows 95 family has no key security: no check is made and the run goes on.
TEST(PrivilegeGate, Windows95FamilyMakesNoCheck) {
    Sandbox box;
    ScriptContents contents;
    contents.productName = box.ProductName();
    contents.files = {box.Path("app\\a.txt")};
    ASSERT_TRUE(WriteFileBytes(contents.files[0], "x"));
    std::string key = box.TestKey() + "\\refusing";
    KeyAt(contents.roots[kCurrentUser].subkeys, key).values = {RegistryValueEntry{"v", 1}};
    ASSERT_TRUE(SetStringValue(HKEY_CURRENT_USER, key, "v", "data"));
    std::string uninstaller = box.Path("uninst-gate98.exe");
    ASSERT_TRUE(WriteProductUninstaller(uninstaller, contents));
    Sentinels sentinels;
    sentinels.Install(box, contents);
    Windows98Mode windows98("uninst-gate98.exe");
    ASSERT_TRUE(windows98.IsSet());
    WriteRefusal refusal(HKEY_CURRENT_USER, key);
    ASSERT_TRUE(refusal.IsRefused());

    ChildProcess run = RunUninstaller(uninstaller, "/SILENT /NOREMOVE");
    WatchedExit exit = WaitForExitWatchingWindows(run, kExitTimeoutMs);
    ASSERT_TRUE(exit.exited);
    EXPECT_EQ(1u, exit.exitCode);
    EXPECT_FALSE(PathExists(contents.files[0]));
    sentinels.ExpectUnchanged();
}

// The built executable with a progress window template whose one control is of a class that
// does not exist: CreateDialogParamA then fails, as it does when the system cannot make the
// window.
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
    return ReadFileOrEmpty(work);
}

// Without its window a run would remove things that the user cannot follow: it stops instead.
TEST(WindowedRun, NoProgressWindowRemovesNothing) {
    Sandbox box;
    ScriptContents contents;
    contents.productName = box.ProductName();
    contents.files = {box.Path("app\\a.txt")};
    ASSERT_TRUE(WriteFileBytes(contents.files[0], "x"));
    std::string executable = ExecutableWithoutProgressWindow(box);
    ASSERT_FALSE(executable.empty());
    LayerKeys keys;
    std::string uninstaller = FreshUninstallerPath(box);
    ASSERT_TRUE(WriteFileBytes(uninstaller, AttachPayload(executable, WrapPayload(ComposeScript(contents), keys.innerStep,
                                                                                   keys.innerBase, keys.outerStep,
                                                                                   keys.outerBase))));
    Sentinels sentinels;
    sentinels.Install(box, contents);

    ChildProcess run = RunUninstaller(uninstaller);
    ASSERT_TRUE(ConfirmRemoval(run));
    // The confirmation may still be up for a moment: wait for the box that follows it.
    HWND message = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        for (HWND window : VisibleWindowsOf(run.Id()))
            if (ControlText(window, kMessageBoxTextId).find("progress window") != std::string::npos) message = window;
        return message != nullptr;
    }));
    MessageBoxContent content = ReadMessageBox(message);
    EXPECT_EQ(kUninstallerCaption, content.caption);
    EXPECT_EQ("The progress window couldn't be opened. Nothing has been removed.", content.text);
    EXPECT_EQ(std::vector<int>{IDOK}, content.buttons);
    EXPECT_EQ(nullptr, content.owner);
    ASSERT_TRUE(PressButton(message, IDOK));
    WatchedExit exit = WaitForExitWatchingWindows(run, kExitTimeoutMs);
    ASSERT_TRUE(exit.exited);
    EXPECT_EQ(0u, exit.exitCode);
    EXPECT_TRUE(FileExists(contents.files[0]));
    EXPECT_FALSE(IsPendingDeletion(uninstaller));

    // A silent run needs no window and goes through.
    ChildProcess silent = RunUninstaller(uninstaller, "/SILENT /NOREMOVE");
    WatchedExit silentExit = WaitForExitWatchingWindows(silent, kExitTimeoutMs);
    ASSERT_TRUE(silentExit.exited);
    EXPECT_EQ(1u, silentExit.exitCode);
    EXPECT_FALSE(PathExists(contents.files[0]));
    sentinels.ExpectUnchanged();
}

}  // namespace
}  // namespace corvel_test
