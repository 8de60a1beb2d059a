// The backup stage called directly: records of backup copies and their targets in each test's
// scratch directory, the question answered from a second thread.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/process_state.h"
#include "engine/stages.h"
#include "tests/support/fixture_files.h"
#include "tests/support/sandbox.h"
#include "tests/support/window_answerer.h"
#include "tools/driver/window_driver.h"

using corvel_test::CopyFixture;
using corvel_test::FileExists;
using corvel_test::kMessageBoxTextId;
using corvel_test::kVersionedFileVersionLS;
using corvel_test::kVersionedFileVersionMS;
using corvel_test::ReadFileOrEmpty;
using corvel_test::Sandbox;
using corvel_test::SetWriteTime;
using corvel_test::WindowAnswerer;
using corvel_test::WriteFileBytes;

namespace {

const char kQuestion[] =
    "Corvel Installer has taken backup copies of DLL, VxD, drv and other system files during installation. "
    "Do you want to restore these backups? (This is recommended if the program has caused malicious functionality.)";

// A time that no file here has by chance.
const FILETIME kInstallTime = {0x12345000, 0x01D00000};

class BackupsTest : public testing::Test {
protected:
    void SetUp() override { strcpy(AppCaption, "Corvel Uninstaller"); }
};

// How a target stands when the stage looks at it.
enum class Target {
    kMissing,            // never there
    kDirectoryGone,      // its directory is gone too
    kUnchanged,          // the time and version of the record
    kOtherTime,          // one tick later than recorded
    kOtherVersion,       // recorded time, the record names another version
    kUnversioned,        // no version resource; the record says 0.0.0.0
    kUnversionedButRecordedVersion,  // no version resource; the record names a version
    kInUseUnchanged,     // as kUnchanged, and held open for reading without write sharing
};

// One record: how its target stands, and whether the target ends up replaced by the backup and
// whether the backup copy stays.
struct BackupCase {
    const char* name;
    Target target;
    bool wantRestored;
    bool wantBackupStays;
};

struct Installed {
    std::string backup, target, targetBefore;
    HANDLE holder = INVALID_HANDLE_VALUE;
};

std::string Decimal(uint32_t n) { return std::to_string(n); }

// Puts the case's backup copy and target in place and appends its record line to list.
Installed Install(const Sandbox& scratch, const BackupCase& c, std::string* list) {
    Installed in;
    in.backup = scratch.Path(std::string("backup\\") + c.name);
    in.target = scratch.Path(std::string(c.target == Target::kDirectoryGone ? "gone\\" : "system\\") + c.name);
    CreateDirectoryA(scratch.Path("backup").c_str(), nullptr);
    CreateDirectoryA(scratch.Path("system").c_str(), nullptr);
    EXPECT_TRUE(WriteFileBytes(in.backup, std::string("earlier file ") + c.name));
    uint32_t ms = kVersionedFileVersionMS, ls = kVersionedFileVersionLS;
    FILETIME recorded = kInstallTime;
    switch (c.target) {
    case Target::kMissing:
    case Target::kDirectoryGone:
        break;
    case Target::kUnchanged:
    case Target::kInUseUnchanged:
    case Target::kOtherTime:
    case Target::kOtherVersion:
        EXPECT_TRUE(CopyFixture("versioned.dll", in.target));
        break;
    case Target::kUnversioned:
    case Target::kUnversionedButRecordedVersion:
        EXPECT_TRUE(CopyFixture("plain.dll", in.target));
        break;
    }
    if (c.target == Target::kOtherVersion) ls += 1;
    if (c.target == Target::kUnversioned) ms = ls = 0;
    FILETIME actual = recorded;
    if (c.target == Target::kOtherTime) actual.dwLowDateTime += 1;
    if (FileExists(in.target)) {
        EXPECT_TRUE(SetWriteTime(in.target, actual)) << in.target;
        in.targetBefore = ReadFileOrEmpty(in.target);
    }
    // The stage's own open for reading still succeeds; only the copy over it fails. (A read-only
    // target cannot stand in here: Wine run as root copies over it.)
    if (c.target == Target::kInUseUnchanged) {
        in.holder = CreateFileA(in.target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(INVALID_HANDLE_VALUE, in.holder) << in.target;
    }
    *list += in.backup + "\t" + in.target + "\t" + Decimal(ms) + "\t" + Decimal(ls) + "\t" + Decimal(recorded.dwHighDateTime) + "\t" +
             Decimal(recorded.dwLowDateTime) + "\r\n";
    return in;
}

// Releases a target held open, then checks the case.
void ExpectOutcome(const BackupCase& c, Installed& in) {
    if (in.holder != INVALID_HANDLE_VALUE) CloseHandle(in.holder);
    in.holder = INVALID_HANDLE_VALUE;
    std::string target = ReadFileOrEmpty(in.target);
    if (c.wantRestored)
        EXPECT_TRUE(target == std::string("earlier file ") + c.name) << c.name << ": not restored";
    else if (in.targetBefore.empty())
        EXPECT_FALSE(FileExists(in.target)) << c.name << ": made";
    else
        EXPECT_TRUE(target == in.targetBefore) << c.name << ": changed";
    EXPECT_EQ(c.wantBackupStays, FileExists(in.backup)) << c.name;
}

const BackupCase kRestoreCases[] = {
    {"missing.dll", Target::kMissing, true, false},
    {"unchanged.dll", Target::kUnchanged, true, false},
    {"other-time.dll", Target::kOtherTime, false, false},
    {"other-version.dll", Target::kOtherVersion, false, false},
    {"unversioned.dll", Target::kUnversioned, true, false},
    {"unversioned-recorded-version.dll", Target::kUnversionedButRecordedVersion, false, false},
    // The copy fails: the backup is then the only copy of the earlier file and stays.
    {"in-use.dll", Target::kInUseUnchanged, false, true},
    {"directory-gone.dll", Target::kDirectoryGone, false, true},
};

TEST_F(BackupsTest, YesRestoresTargetsThatAreStillTheInstalledFiles) {
    Sandbox scratch;
    std::string list;
    std::vector<Installed> installed;
    for (const BackupCase& c : kRestoreCases) installed.push_back(Install(scratch, c, &list));
    // Lines of one and two bytes are passed over.
    list = "\r\nx\r\nab\r\n" + list + "\r\n";
    WindowAnswerer answerer(AppCaption, {IDYES}, IDNO, kMessageBoxTextId);
    RestoreBackups(ByteString(list.c_str()), nullptr, false);
    EXPECT_EQ(std::vector<std::string>{kQuestion}, answerer.Texts());
    for (size_t i = 0; i < installed.size(); ++i) ExpectOutcome(kRestoreCases[i], installed[i]);
}

TEST_F(BackupsTest, NoOrSilentDeletesEveryBackupAndRestoresNothing) {
    // silent run, or the answer No
    for (bool silent : {false, true}) {
        Sandbox scratch;
        std::string list;
        std::vector<Installed> installed;
        std::vector<BackupCase> cases;
        for (const BackupCase& c : kRestoreCases) cases.push_back({c.name, c.target, false, false});
        for (const BackupCase& c : cases) installed.push_back(Install(scratch, c, &list));
        // A record that is only a backup path, without TABs: the whole line is that path.
        std::string bare = scratch.Path("backup\\bare.dll");
        ASSERT_TRUE(WriteFileBytes(bare, "bare"));
        list += bare + "\r\nab\r\n";
        WindowAnswerer answerer(AppCaption, {IDNO}, IDNO, kMessageBoxTextId);
        RestoreBackups(ByteString(list.c_str()), nullptr, silent);
        EXPECT_EQ(silent ? 0u : 1u, answerer.Asked()) << (silent ? "silent" : "No");
        for (size_t i = 0; i < installed.size(); ++i) ExpectOutcome(cases[i], installed[i]);
        EXPECT_FALSE(FileExists(bare));
    }
}

TEST_F(BackupsTest, ListOfTwoBytesAsksNothing) {
    Sandbox scratch;
    WindowAnswerer answerer(AppCaption, {}, IDNO, kMessageBoxTextId);
    RestoreBackups(ByteString("\r\n"), nullptr, false);
    RestoreBackups(ByteString("ab"), nullptr, false);
    EXPECT_EQ(0u, answerer.Asked());
}

}  // namespace
