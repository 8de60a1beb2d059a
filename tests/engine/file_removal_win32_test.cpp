// The file and directory stages against real files under Wine.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/process_state.h"
#include "engine/stages.h"
#include "tests/byte_text.h"
#include "tests/support/sandbox.h"

namespace {

// The list is appended with its explicit length, so its bytes reach the stage as they are, CR LF
// pairs included. An empty list skips Append and hands over a default-constructed ByteString.
void RunFiles(const std::string& list) {
    ByteString bytes;
    if (!list.empty()) bytes.Append(list.data(), static_cast<uint32_t>(list.size()));
    RemoveFiles(bytes);
}

void RunDirectories(const std::string& list) {
    ByteString bytes;
    if (!list.empty()) bytes.Append(list.data(), static_cast<uint32_t>(list.size()));
    RemoveDirectories(bytes);
}

using corvel_test::PathExists;

// A fresh sandbox per test, and the failure lists emptied.
class RemovalTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(corvel_test::DirectoryExists(box_.Root())) << box_.Root();
        // Both lists are globals that the stages append to, so entries left by an earlier test
        // would break the exact comparisons below.
        FailedFiles.Assign("");
        FailedDirectories.Assign("");
    }
    // Windows does not remove a directory that is some process's current one, and several tests
    // step into the sandbox. TearDown runs before the fixture is destroyed, so the process has
    // left the sandbox by the time box_ goes.
    void TearDown() override { SetCurrentDirectoryA("C:\\"); }

    std::string Path(const std::string& relative) const { return box_.Path(relative); }

    // Makes a one-byte file. Attributes are applied only after the handle is closed, and 0 leaves
    // them as created. A failed ASSERT returns from this helper alone; the calling test runs on
    // with the failure recorded.
    void MakeFile(const std::string& relative, DWORD attributes = 0) {
        std::string path = Path(relative);
        HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, file) << path << " error " << GetLastError();
        DWORD written = 0;
        WriteFile(file, "x", 1, &written, nullptr);
        CloseHandle(file);
        if (attributes) {
            ASSERT_TRUE(SetFileAttributesA(path.c_str(), attributes)) << path;
        }
    }

    void MakeDirectory(const std::string& relative) {
        std::string path = Path(relative);
        ASSERT_TRUE(CreateDirectoryA(path.c_str(), nullptr)) << path << " error " << GetLastError();
    }

    corvel_test::Sandbox box_;
};

// Opened in this process without FILE_SHARE_DELETE: the sharing check is per handle, so the
// stage's DeleteFileA fails with 32 exactly as it does against another process's handle.
class HeldFile {
public:
    // Sharing for reading lets others still open the file to read. The handle does not stop
    // attribute changes either, so the read-only bit of a held file can be cleared although its
    // delete then fails.
    explicit HeldFile(const std::string& path)
        : handle_(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)) {}
    ~HeldFile() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    bool IsHeld() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

TEST_F(RemovalTest, ClearReadOnlyClearsOnlyThatBit) {
    // Wine reports every plain file as archive, so each case compares with what was read back.
    const DWORD cases[] = {
        FILE_ATTRIBUTE_READONLY,
        FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE,
        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM,
    };
    for (DWORD attributes : cases) {
        MakeFile("f.txt", attributes);
        std::string path = Path("f.txt");
        DWORD before = GetFileAttributesA(path.c_str());
        ASSERT_EQ(attributes, before & attributes);
        ClearReadOnly(path.c_str());
        // With all four bits set, 0x27 was read back and 0x26 is expected. The third case has no
        // read-only bit, so its value must come back unchanged.
        EXPECT_EQ(before & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY), GetFileAttributesA(path.c_str()))
            << "set 0x" << std::hex << attributes;
        // Each round reuses the name f.txt. A read-only file would refuse both this delete and the
        // CREATE_ALWAYS of the next round, so the attributes are reset first.
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(path.c_str());
    }

    MakeDirectory("ro-dir");
    std::string dir = Path("ro-dir");
    SetFileAttributesA(dir.c_str(), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY);
    ClearReadOnly(dir.c_str());
    EXPECT_EQ(0u, GetFileAttributesA(dir.c_str()) & FILE_ATTRIBUTE_READONLY);
    EXPECT_NE(0u, GetFileAttributesA(dir.c_str()) & FILE_ATTRIBUTE_DIRECTORY);

    std::string missing = Path("missing.txt");
    ClearReadOnly(missing.c_str());
    EXPECT_FALSE(PathExists(missing)) << "clearing a missing path must not create it";
}

TEST_F(RemovalTest, RemoveFilesDeletesWhatItCanAndRecordsOnlyRealFailures) {
    MakeFile("plain.txt");
    MakeFile("readonly.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
    MakeFile("locked.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    MakeFile("after-locked.txt");
    MakeFile("last.txt");
    MakeFile("ab");  // listed by a relative 2-byte name: must never be acted on
    // Read before the stage runs, as the baseline for the attribute check on the file that
    // survives.
    DWORD lockedBefore = GetFileAttributesA(Path("locked.txt").c_str());
    HeldFile held(Path("locked.txt"));
    ASSERT_TRUE(held.IsHeld());
    // Makes the relative name "ab" resolve to the real file in the sandbox. From another directory
    // that file would survive even if the stage acted on the line, and the check would prove
    // nothing.
    ASSERT_TRUE(SetCurrentDirectoryA(box_.Root().c_str()));

    // The locked file stands mid-list to show that a failure does not stop the run. plain.txt
    // comes a second time when it is already gone, and the last line has no CR LF, so the end of
    // the list must also close a line.
    std::string list = Path("plain.txt") + "\r\n" + Path("readonly.txt") + "\r\n" + "\r\n" + "ab\r\n" +
                       Path("locked.txt") + "\r\n" + Path("after-locked.txt") + "\r\n" + Path("missing.txt") + "\r\n" +
                       Path("no-such-dir\\x.txt") + "\r\n" + Path("plain.txt") + "\r\n" + Path("last.txt");
    RunFiles(list);

    for (const char* gone : {"plain.txt", "readonly.txt", "after-locked.txt", "last.txt"})
        EXPECT_FALSE(PathExists(Path(gone))) << gone;
    EXPECT_TRUE(PathExists(Path("ab"))) << "a line of 2 bytes was acted on";
    EXPECT_TRUE(PathExists(Path("locked.txt")));
    EXPECT_EQ(lockedBefore & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY), GetFileAttributesA(Path("locked.txt").c_str()))
        << "only the read-only bit may change before the delete";
    EXPECT_FALSE(PathExists(Path("missing.txt"))) << "a missing file must not be created";
    // Only the locked file counts as a failure. The missing file, the path below a missing
    // directory and the repeated plain.txt leave no entry.
    EXPECT_EQ(Path("locked.txt") + "\r\n", Bytes(FailedFiles));
    EXPECT_EQ("", Bytes(FailedDirectories));
}

TEST_F(RemovalTest, RemoveFilesAppendsToEarlierFailuresAndRepeatsThem) {
    MakeFile("locked.txt");
    HeldFile held(Path("locked.txt"));
    ASSERT_TRUE(held.IsHeld());
    FailedFiles.Assign("C:\\earlier\r\n");
    std::string line = Path("locked.txt");
    // The same held file is listed twice and fails twice, so two entries must follow the one
    // already there: the stage neither clears the list nor drops duplicates.
    RunFiles(line + "\r\n" + line + "\r\n");
    EXPECT_EQ("C:\\earlier\r\n" + line + "\r\n" + line + "\r\n", Bytes(FailedFiles));
}

TEST_F(RemovalTest, RemoveDirectoriesRemovesOnlyEmptyOnesInListOrder) {
    MakeDirectory("full");
    MakeFile("full\\kept.txt");
    MakeDirectory("empty-sibling");
    MakeDirectory("parent");
    MakeDirectory("parent\\child");
    MakeDirectory("readonly");
    SetFileAttributesA(Path("readonly").c_str(), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY);
    MakeDirectory("current");
    MakeDirectory("last");
    // The stage must leave this directory before it removes it.
    ASSERT_TRUE(SetCurrentDirectoryA(Path("current").c_str()));

    // Order matters here: parent still holds child when its turn comes, so it fails, and child is
    // removed afterwards with no second try for parent. The list also carries an empty line, the
    // two-byte "c:", missing paths and empty-sibling again after its removal, none of which may be
    // recorded.
    std::string list = Path("full") + "\r\n" + Path("empty-sibling") + "\r\n" + Path("parent") + "\r\n" +
                       Path("parent\\child") + "\r\n" + "\r\n" + "c:\r\n" + Path("readonly") + "\r\n" + Path("missing") +
                       "\r\n" + Path("missing\\below") + "\r\n" + Path("current") + "\r\n" + Path("empty-sibling") +
                       "\r\n" + Path("last");
    RunDirectories(list);

    for (const char* gone : {"empty-sibling", "parent\\child", "readonly", "current", "last"})
        EXPECT_FALSE(PathExists(Path(gone))) << gone;
    EXPECT_TRUE(PathExists(Path("full\\kept.txt")));
    EXPECT_TRUE(PathExists(Path("parent"))) << "a parent listed before its child stays";
    // The two directories that were not empty at their turn, in list order.
    EXPECT_EQ(Path("full") + "\r\n" + Path("parent") + "\r\n", Bytes(FailedDirectories));
    EXPECT_EQ("", Bytes(FailedFiles));
}

TEST_F(RemovalTest, RemoveDirectoriesMakesDriveCRootCurrentEvenForAnEmptyList) {
    for (const std::string& list : {std::string(), Path("x") + "\r\n"}) {
        // Set again in each round, so that the second list cannot pass on the directory change
        // made by the first.
        ASSERT_TRUE(SetCurrentDirectoryA(box_.Root().c_str()));
        RunDirectories(list);
        char current[MAX_PATH] = {};
        GetCurrentDirectoryA(sizeof current, current);
        EXPECT_STRCASEEQ("C:\\", current) << "list '" << list << "'";
    }
    // The second list names a directory that does not exist, which is no failure.
    EXPECT_EQ("", Bytes(FailedDirectories));
}

}  // namespace
