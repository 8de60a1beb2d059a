// The backup stage through whole runs of the real uninstaller: the question, the restore of
// targets that are still the installed files, and the deletion of the backup copies.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fixture_files.h"
#include "tests/support/scenario.h"
#include "tools/driver/window_driver.h"
#include "ui/resource_ids.h"

namespace corvel_test {
namespace {

// The wait compares this with the box's whole text, so one differing character here ends in the
// "no backup question" failure.
const char kQuestion[] =
    "Corvel Installer has taken backup copies of DLL, VxD, drv and other system files during installation. "
    "Do you want to restore these backups? (This is recommended if the program has caused malicious functionality.)";

// FILETIME puts the low half first: dwLowDateTime is 0x2468A000, dwHighDateTime 0x01D12345.
const FILETIME kInstallTime = {0x2468A000, 0x01D12345};

// kLaterTime and kEarlierTime differ from their record in the write time alone, kOtherVersion in
// the version alone, so each comparison is tested by itself.
enum class Target { kMissing, kUnchanged, kLaterTime, kEarlierTime, kOtherVersion, kUnversioned, kDirectoryGone };

// One record: how its target stands, whether a "Yes" restores it, whether its backup stays.
struct BackupCase {
    // Serves as the file name of both backup and target and is written into the backup's bytes, so
    // it has to be unique in the table.
    const char* name;
    Target target;
    bool restoredOnYes;
    // Counts only after "Yes"; after "No" or a silent run the backup is expected to be gone in
    // every case.
    bool backupStaysOnYes;
};

// The order matters: Install adds one record and one targetsBefore entry per row, and
// ExpectOutcome pairs the three by index.
const BackupCase kCases[] = {
    {"missing.dll", Target::kMissing, true, false},
    {"unchanged.dll", Target::kUnchanged, true, false},
    {"later.dll", Target::kLaterTime, false, false},
    {"earlier.dll", Target::kEarlierTime, false, false},
    {"other-version.dll", Target::kOtherVersion, false, false},
    // No version resource, and the record says 0.0.0.0: still the installed file.
    {"unversioned.dll", Target::kUnversioned, true, false},
    // The copy fails; the backup is the only copy of the earlier file left.
    {"directory-gone.dll", Target::kDirectoryGone, false, true},
};

struct BackupProduct {
    Scenario& scenario;
    std::vector<std::string> targetsBefore;  // "" where there was no target

    explicit BackupProduct(Scenario& s) : scenario(s) {}

    // A failed ASSERT leaves only this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    void Install() {
        const Sandbox& box = scenario.Box();
        for (const BackupCase& c : kCases) {
            BackupRecordEntry record;
            record.backupPath = box.Path(std::string("backup\\") + c.name);
            record.targetPath = box.Path(std::string(c.target == Target::kDirectoryGone ? "gone\\" : "system\\") + c.name);
            record.fileVersionMS = kVersionedFileVersionMS;
            record.fileVersionLS = kVersionedFileVersionLS;
            record.writeTimeHigh = kInstallTime.dwHighDateTime;
            record.writeTimeLow = kInstallTime.dwLowDateTime;
            ASSERT_TRUE(WriteFileBytes(record.backupPath, std::string("earlier ") + c.name));
            FILETIME time = kInstallTime;
            // 0x2468A000 + 10000000 is 0x25013680: no carry, so only the low half differs from the
            // record.
            if (c.target == Target::kLaterTime) time.dwLowDateTime += 10000000;  // one second
            // One step of the high half is 2^32 units of 100 ns, about seven minutes; the low half
            // stays equal, so comparing that alone would miss the difference.
            if (c.target == Target::kEarlierTime) time.dwHighDateTime -= 1;
            // The record changes, not the file: the target is still versioned.dll with the
            // recorded time.
            if (c.target == Target::kOtherVersion) record.fileVersionLS -= 1;
            if (c.target == Target::kUnversioned) record.fileVersionMS = record.fileVersionLS = 0;
            std::string before;
            if (c.target != Target::kMissing && c.target != Target::kDirectoryGone) {
                const char* fixture = c.target == Target::kUnversioned ? "plain.dll" : "versioned.dll";
                ASSERT_TRUE(CopyFileTo(FixturePath(fixture), record.targetPath)) << fixture;
                // Set after the copy, so that the target's time does not depend on what copying
                // left there.
                ASSERT_TRUE(SetWriteTime(record.targetPath, time));
                ASSERT_TRUE(ReadFileBytes(record.targetPath, &before));
            }
            targetsBefore.push_back(before);
            scenario.Contents().backups.push_back(record);
        }
        // missing.dll can be restored only if its directory exists; "gone" is left out, which
        // makes the copy of directory-gone.dll fail.
        ASSERT_TRUE(MakeDirectories(box.Path("system")));
        ASSERT_TRUE(scenario.InstallAt(box.Path("uninst\\uninst.exe")));
    }

    void ExpectOutcome(bool answeredYes) const {
        const std::vector<BackupRecordEntry>& backups = scenario.Contents().backups;
        for (size_t i = 0; i < backups.size(); ++i) {
            const BackupCase& c = kCases[i];
            const BackupRecordEntry& record = backups[i];
            std::string target;
            bool hasTarget = ReadFileBytes(record.targetPath, &target);
            if (answeredYes && c.restoredOnYes) {
                // Comparing inside EXPECT_TRUE keeps the files' bytes out of the failure message,
                // which then names just the case.
                EXPECT_TRUE(target == "earlier " + std::string(c.name)) << c.name << ": not restored";
            } else if (targetsBefore[i].empty()) {
                EXPECT_FALSE(hasTarget) << c.name << ": made";
            } else {
                EXPECT_TRUE(target == targetsBefore[i]) << c.name << ": changed";
            }
            // After "Yes" this expects true for directory-gone.dll alone; with answeredYes false
            // it expects false for every row.
            EXPECT_EQ(answeredYes && c.backupStaysOnYes, FileExists(record.backupPath)) << c.name;
        }
        scenario.ExpectSentinelsUnchanged();
    }
};

TEST(Backups, QuestionOverTheProgressWindowAndItsAnswers) {
    for (int answer : {IDYES, IDNO}) {
        SCOPED_TRACE(answer == IDYES ? "Yes" : "No");
        Scenario s(std::string("Backups.Question.") + (answer == IDYES ? "Yes" : "No"));
        BackupProduct product(s);
        ASSERT_NO_FATAL_FAILURE(product.Install());

        UninstallerRun run = s.Start();
        ASSERT_TRUE(run.Confirm());
        HWND progress = run.Progress();
        ASSERT_TRUE(progress);
        HWND questionBox = nullptr;
        // The question is picked out by its text among the run's visible windows, since the
        // progress window is open too; the lambda leaves the match in questionBox.
        ASSERT_TRUE(WaitUntil(
            [&] {
                for (HWND window : VisibleWindowsOf(run.Id()))
                    if (HasControl(window, kMessageBoxTextId) && ControlText(window, kMessageBoxTextId) == kQuestion)
                        questionBox = window;
                return questionBox != nullptr;
            },
            kWindowTimeoutMs))
            << "no backup question";
        MessageBoxContent question = ReadMessageBox(questionBox);
        EXPECT_EQ(kUninstallerCaption, question.caption);
        EXPECT_EQ((std::vector<int>{IDYES, IDNO}), question.buttons);
        EXPECT_EQ(BoxIcon::None, question.icon) << BoxIconName(question.icon);
        EXPECT_EQ(progress, question.owner);
        ASSERT_TRUE(PressButton(questionBox, answer));

        ASSERT_TRUE(run.WaitForFinish());
        // Holds after "Yes" too, where the copy of directory-gone.dll has failed.
        EXPECT_EQ("Uninstallation complete.", ControlText(progress, IDC_STATUS)) << "a backup is never reported";
        ASSERT_TRUE(run.PressClose());
        EXPECT_TRUE(ExitedWith(run.WaitForExit(), 1));
        product.ExpectOutcome(answer == IDYES);
    }
}

// The expected outcome is that of "No": even directory-gone.dll loses its backup, as no restore is
// tried that could fail and keep it.
TEST(Backups, SilentRunRestoresNothingAndDeletesEveryBackup) {
    Scenario s;
    BackupProduct product(s);
    ASSERT_NO_FATAL_FAILURE(product.Install());
    EXPECT_TRUE(QuietlyExitedWith(s.RunSilently(), 1));
    product.ExpectOutcome(false);
}

}  // namespace
}  // namespace corvel_test
