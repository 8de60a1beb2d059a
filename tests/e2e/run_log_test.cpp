// The log of /LOG=PATH: its first lines, one line per event of every stage, the last line, and
// what a killed run leaves; a path on a listed file is refused.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvel_version.h"
#include "tests/support/scenario.h"
#include "tests/support/system_state.h"
#include "tools/driver/window_driver.h"

namespace corvel_test {
namespace {

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

std::string SystemText(DWORD error) {
    char text[256] = {};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text, sizeof text, nullptr);
    while (n && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ')) --n;
    return std::string(text, n);
}

// A product with an event of every kind: a shared count lowered and a shared file removed, a
// backup restored, files removed, gone and in use, directories removed and kept, a value and a
// key removed, a key that keeps its subkey.
TEST(RunLog, EveryEventOnALineOfItsOwnInTheOrderOfTheRun) {
    Scenario s;
    std::string stillUsed = s.AddFile("shared\\still.dll");
    std::string unused = s.AddFile("shared\\unused.dll");
    s.Contents().files.clear();
    s.Contents().sharedFiles = {stillUsed, unused};
    ASSERT_TRUE(SetSharedCount(stillUsed, 3));
    ASSERT_TRUE(SetSharedCount(unused, 1));
    std::string backup = s.Path("backup\\copy.dll");
    std::string target = s.Path("system\\target.dll");
    ASSERT_TRUE(WriteFileBytes(backup, "original"));
    ASSERT_TRUE(MakeDirectories(s.Path("system")));
    s.Contents().backups = {BackupRecordEntry{backup, target, 0, 0, 0, 0}};
    std::string removed = s.AddFile("app\\a.txt");
    std::string gone = s.Path("app\\gone.txt");
    s.Contents().files.push_back(gone);
    std::string locked = s.AddFile("app\\held\\locked.txt");
    std::string held = s.AddDirectory("app\\held");
    std::string app = s.AddDirectory("app");
    RegistryKeyEntry& product = s.TestKeyEntry("product");
    product.deleteFlag = 1;
    product.values = {RegistryValueEntry{"v", 1}};
    std::string productKey = s.Box().TestKey() + "\\product";
    ASSERT_TRUE(SetStringValue(HKEY_CURRENT_USER, productKey, "v", "data"));
    s.TestKeyEntry("kept").deleteFlag = 1;
    ASSERT_TRUE(CreateKey(HKEY_CURRENT_USER, s.Box().TestKey() + "\\kept\\foreign"));
    ASSERT_TRUE(s.Install());
    HeldOpenFile holder(locked);
    ASSERT_TRUE(holder.IsHeld());

    std::string log = s.Path("logs\\run.log");
    ASSERT_TRUE(MakeDirectories(s.Path("logs")));
    std::string arguments = "/SILENT /MSICODES /RESTORE /NOREMOVE /LOG=" + log;
    EXPECT_TRUE(QuietlyExitedWith(s.RunSilently(arguments), 1603));

    std::string root = "HKEY_CURRENT_USER\\" + s.Box().TestKey();
    std::vector<std::string> expected = {
        // The 64-bit stub runs in UTF-8 (its manifest), this test in its ANSI code page.
        "Corvel Uninstaller " CORVEL_VERSION_STRING ", code page " + std::to_string(sizeof(void*) == 8 ? 65001u : GetACP()) +
            ", command line: \"" +
            s.Uninstaller() + "\" " + arguments,
        "Switches: /SILENT /NOREMOVE /MSICODES /RESTORE /LOG=" + log,
        "Start-up: removing: " + s.Box().ProductName(),
        "Shared files: use count 3 lowered to 2: " + stillUsed,
        "Shared files: no program uses it any more, removed: " + unused,
        "Backups: restored: " + target,
        "Backups: backup discarded: " + backup,
        "Files: removed: " + removed,
        "Files: already gone: " + gone,
        "Files: not removed, error 32 (" + SystemText(32) + "): " + locked,
        "Directories: not removed, error 145 (" + SystemText(145) + "): " + held,
        "Directories: not removed, error 145 (" + SystemText(145) + "): " + app,
        "Registry: value removed: " + root + "\\product\\v",
        "Registry: key removed: " + root + "\\product",
        "Registry: key not removed, it still holds a subkey: " + root + "\\kept",
        "Self-removal: skipped (/NOREMOVE): " + s.Uninstaller(),
        "End: 4 removed, 4 failed, 0 waiting for the restart; exit code 1603",
    };
    std::vector<std::string> lines = LinesOf(ReadFileOrEmpty(log));
    for (size_t i = 0; i < expected.size() || i < lines.size(); ++i)
        EXPECT_EQ(i < expected.size() ? expected[i] : "(none)", i < lines.size() ? lines[i] : "(none)") << "line " << i + 1;
    EXPECT_EQ("original", ReadFileOrEmpty(target));
}

// The log's path is taken as given: between quotes it may hold blanks.
TEST(RunLog, QuotedPathWithBlanksAndAStopWithItsMessage) {
    Scenario s;
    s.AddFile("app\\a.txt");
    ASSERT_TRUE(s.Install());
    ASSERT_TRUE(WriteUninstallerWithScript(s.Uninstaller(), s.Box().ProductName() + std::string(2, '\0') + "\r\nShared:\r\n"));
    std::string log = s.Path("log dir\\stop.log");
    ASSERT_TRUE(MakeDirectories(s.Path("log dir")));
    EXPECT_TRUE(QuietlyExitedWith(s.RunSilently("/SILENT /MSICODES /LOG=\"" + log + "\""), 1603));
    std::vector<std::string> lines = LinesOf(ReadFileOrEmpty(log));
    ASSERT_EQ(4u, lines.size()) << ReadFileOrEmpty(log);
    EXPECT_EQ("Start-up: stopped: Uninstallation information corrupt. Aborting.", lines[2]);
    EXPECT_EQ("End: 0 removed, 0 failed, 0 waiting for the restart; exit code 1603", lines[3]);
}

// The log never replaces a listed file, also one named relative to the current directory and in
// other letter case (held open here, so that it stays for the check); a log that cannot be
// opened does not stop the run. A windowed run says either at the finish.
TEST(RunLog, RefusedOverAListedFileAndUnopenableWithoutStoppingTheRun) {
    for (bool onListedFile : {true, false}) {
        SCOPED_TRACE(onListedFile ? "a listed file" : "a directory that does not exist");
        Scenario s(std::string("RunLog.Refused.") + (onListedFile ? "listed" : "missing"));
        std::string listed = s.AddFile("app\\a.txt", "product bytes");
        ASSERT_TRUE(s.Install());
        HeldOpenFile holder(listed);
        ASSERT_TRUE(holder.IsHeld());
        std::string given = onListedFile ? "A.TXT" : s.Path("missing\\run.log");
        UninstallerRun run = s.Start("/NOREMOVE /LOG=" + given, s.Path("app"));
        Answers answers;
        answers.openDetails = false;
        DrivenRun driven = run.Drive(answers);
        EXPECT_TRUE(DrivenToEnd(driven, 1));
        EXPECT_EQ(std::string("Uninstallation complete.\nSome elements couldn't be removed.\n") +
                      (onListedFile ? "The log wasn't written: its path names a file of the product." : "The log couldn't be written."),
                  driven.status);
        EXPECT_EQ("product bytes", ReadFileOrEmpty(listed));
    }
}

// A run killed mid-stage leaves the lines of every stage before it: here it waits at the backup
// question, after the shared-file stage, whose lines are in the file.
TEST(RunLog, KilledRunLeavesTheStagesFlushedBeforeIt) {
    Scenario s;
    std::string unused = s.AddFile("shared\\unused.dll");
    s.Contents().files.clear();
    s.Contents().sharedFiles = {unused};
    ASSERT_TRUE(SetSharedCount(unused, 1));
    std::string backup = s.Path("backup\\copy.dll");
    ASSERT_TRUE(WriteFileBytes(backup, "original"));
    s.Contents().backups = {BackupRecordEntry{backup, s.Path("system\\target.dll"), 0, 0, 0, 0}};
    ASSERT_TRUE(s.Install());
    std::string log = s.Path("run.log");
    UninstallerRun run = s.Start("/NOREMOVE /LOG=" + log);
    Answers answers;
    answers.stopAt = WindowedPoint::kBackupQuestion;
    DrivenRun driven = run.Drive(answers);
    ASSERT_TRUE(driven.stopped);
    // Shared for reading while the run writes it.
    std::string text;
    ASSERT_TRUE(ReadFileBytes(log, &text));
    run.Process().Kill();
    std::vector<std::string> lines = LinesOf(ReadFileOrEmpty(log));
    ASSERT_EQ(4u, lines.size()) << ReadFileOrEmpty(log);
    EXPECT_EQ("Shared files: no program uses it any more, removed: " + unused, lines.back());
}

}  // namespace
}  // namespace corvel_test
