// The shared-file stage called directly, against the real SharedDLLs key of the bed; value names
// are paths inside each test's own scratch directory.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/stages.h"
#include "tests/support/fixture_files.h"
#include "tests/support/sandbox.h"
#include "tests/support/window_answerer.h"
#include "ui/resource_ids.h"

using corvel_test::CopyFixture;
using corvel_test::FileExists;
using corvel_test::ReadFileOrEmpty;
using corvel_test::Sandbox;
using corvel_test::TracePathFor;
using corvel_test::WindowAnswerer;
using corvel_test::WriteFileBytes;

namespace {

const char kSharedDllsKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
const char kQuestionCaption[] = "Remove shared file";

// A registry value as raw type and bytes, or no value at all (present false).
struct Value {
    // When false, type and data carry no meaning and the comparison ignores them.
    bool present;
    DWORD type;
    std::string data;
    // Type counts as well as bytes: a REG_BINARY 2 does not equal Dword(2), which is how the
    // binary-three.dll row proves that the count was rewritten as REG_DWORD.
    bool operator==(const Value& other) const {
        return present == other.present && (!present || (type == other.type && data == other.data));
    }
};

// Lets a failed expectation print both values. Bytes are read as unsigned char so that 0xFF prints
// as ff and not as a sign-extended number; Dword(2) prints as "type 4, 4 bytes: 2 0 0 0".
std::ostream& operator<<(std::ostream& out, const Value& value) {
    if (!value.present) return out << "(absent)";
    out << "type " << value.type << ", " << value.data.size() << " bytes:";
    for (unsigned char c : value.data) out << ' ' << std::hex << static_cast<int>(c) << std::dec;
    return out;
}

const Value kAbsent = {false, REG_NONE, ""};

// Copies the number's bytes as they lie in memory, lowest first on x86: Dword(5) holds 05 00 00
// 00, the form in which the registry returns it.
Value Dword(DWORD count) { return {true, REG_DWORD, std::string(reinterpret_cast<const char*>(&count), 4)}; }

// Creates the key when it is missing, so SetCount and GetCount also work on a system without it. A
// test about the missing key must therefore not call them while it checks. Callers test for null
// and close the handle.
HKEY OpenSharedKey() {
    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSharedDllsKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
    return key;
}

// Stores the bytes and type exactly as given, which allows malformed counts such as an 8-byte
// REG_DWORD. An absent value means deletion, whose result is ignored because the value may not
// exist. A failed ASSERT leaves this function but not the test that called it.
void SetCount(const std::string& path, const Value& value) {
    HKEY key = OpenSharedKey();
    ASSERT_NE(nullptr, key);
    if (value.present)
        EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(key, path.c_str(), 0, value.type, reinterpret_cast<const BYTE*>(value.data.data()),
                                                static_cast<DWORD>(value.data.size())));
    else
        RegDeleteValueA(key, path.c_str());
    RegCloseKey(key);
}

Value GetCount(const std::string& path) {
    HKEY key = OpenSharedKey();
    if (!key) return kAbsent;
    // Large enough for the values these tests store, which have at most 8 bytes. A longer value
    // makes the query fail and is reported as kAbsent.
    char data[64];
    DWORD type = 0, size = sizeof data;
    LONG result = RegQueryValueExA(key, path.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    return result == ERROR_SUCCESS ? Value{true, type, std::string(data, size)} : kAbsent;
}

// Puts CR LF after each path, the last one included: two paths a and b give "a", CR LF, "b", CR
// LF.
ByteString ListOf(const std::vector<std::string>& paths) {
    ByteString list;
    for (const std::string& path : paths) {
        list.Append(path.c_str());
        list.Append("\r\n");
    }
    return ByteString(list);
}

// One shared file: its count before and after the stage, and whether the file is still there.
struct SharedCase {
    // Names the file inside the scratch directory and labels the row in failure messages.
    const char* name;
    Value before;
    Value after;
    // Also decides the expected trace: a file that stays must not have been unregistered.
    bool fileStays;
};

// Installs each case's file (a copy of the trace DLL) and count; returns the paths in order.
std::vector<std::string> Install(const Sandbox& scratch, const std::vector<SharedCase>& cases) {
    std::vector<std::string> paths;
    for (const SharedCase& c : cases) {
        std::string path = scratch.Path(c.name);
        // An expectation and not an assertion, so the path is still added after a failed copy and
        // paths[i] keeps belonging to cases[i], as ExpectOutcome requires.
        EXPECT_TRUE(CopyFixture("trace_unregister.dll", path)) << path;
        SetCount(path, c.before);
        paths.push_back(path);
    }
    return paths;
}

// Takes the cases in the order that Install was given, and checks the count, the file and the
// trace of each. The trace also proves order: "count=absent" is what the DLL saw while it was
// being unregistered.
void ExpectOutcome(const std::vector<SharedCase>& cases, const std::vector<std::string>& paths) {
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i].after, GetCount(paths[i])) << cases[i].name;
        EXPECT_EQ(cases[i].fileStays, FileExists(paths[i])) << cases[i].name;
        // A removed file was unregistered first, after its count had gone.
        std::string wantTrace = cases[i].fileStays ? "" : "com=initialized\r\ncount=absent\r\nunregistered\r\n";
        EXPECT_EQ(wantTrace, ReadFileOrEmpty(TracePathFor(paths[i]))) << cases[i].name;
    }
}

// Keeps zero bytes, which a plain literal would cut off: Bytes({3, 0, 0, 0}) has four characters.
std::string Bytes(std::initializer_list<unsigned char> bytes) { return std::string(bytes.begin(), bytes.end()); }

// A count of 2 or more drops by one and the file stays. A count of 1, 0 or none ends with no value
// and no file. The count is unsigned: 0xFFFFFFFF becomes 0xFFFFFFFE, where a signed reading would
// see -1 and take the file for unused.
TEST(ReleaseSharedFiles, SilentRunLowersCountsAndRemovesUnusedFilesWithoutAsking) {
    Sandbox scratch;
    const std::vector<SharedCase> cases = {
        {"five.dll", Dword(5), Dword(4), true},
        {"two.dll", Dword(2), Dword(1), true},
        {"all-bits.dll", Dword(0xFFFFFFFF), Dword(0xFFFFFFFE), true},
        {"one.dll", Dword(1), kAbsent, false},
        {"zero.dll", Dword(0), kAbsent, false},
        {"absent.dll", kAbsent, kAbsent, false},
        // A count stored as 4 binary bytes reads the same and is written back as REG_DWORD.
        {"binary-three.dll", {true, REG_BINARY, Bytes({3, 0, 0, 0})}, Dword(2), true},
        // Values that hold no 4-byte count belong to something else: left as they are, and their
        // file with them.
        {"eight-byte-dword.dll", {true, REG_DWORD, Bytes({1, 0, 0, 0, 0, 0, 0, 0})}, {true, REG_DWORD, Bytes({1, 0, 0, 0, 0, 0, 0, 0})}, true},
        {"eight-byte-binary.dll", {true, REG_BINARY, Bytes({0, 0, 0, 0, 9, 9, 9, 9})}, {true, REG_BINARY, Bytes({0, 0, 0, 0, 9, 9, 9, 9})}, true},
        {"two-byte-dword.dll", {true, REG_DWORD, Bytes({1, 0})}, {true, REG_DWORD, Bytes({1, 0})}, true},
        {"string.dll", {true, REG_SZ, std::string("1\0", 2)}, {true, REG_SZ, std::string("1\0", 2)}, true},
        {"qword.dll", {true, REG_QWORD, Bytes({1, 0, 0, 0, 0, 0, 0, 0})}, {true, REG_QWORD, Bytes({1, 0, 0, 0, 0, 0, 0, 0})}, true},
        // Four bytes, but a string: three letters and their NUL (the Windows 95 family stores a
        // string's length up to its first NUL, whatever size it is given).
        {"four-byte-string.dll", {true, REG_SZ, std::string("abc\0", 4)}, {true, REG_SZ, std::string("abc\0", 4)}, true},
    };
    std::vector<std::string> paths = Install(scratch, cases);
    WindowAnswerer answerer(kQuestionCaption, {}, IDC_NO, IDC_SHARED_TEXT);
    ReleaseSharedFiles(ListOf(paths), GetModuleHandleA(nullptr), nullptr, true);
    EXPECT_EQ(0u, answerer.Asked());
    ExpectOutcome(cases, paths);
}

// After a No the count ends as 0 whether it was 1, 0 or absent, so a value is created where there
// was none. After a Yes the value goes together with the file.
TEST(ReleaseSharedFiles, AnswersDecideEachUnusedFile) {
    // Each row: the answer to the one question, and what it leaves.
    struct AnswerCase {
        const char* name;
        Value before;
        int answer;
        Value after;
        bool fileStays;
    };
    const AnswerCase answers[] = {
        {"yes.dll", Dword(1), IDC_YES, kAbsent, false},
        {"no.dll", Dword(1), IDC_NO, Dword(0), true},
        {"no-absent.dll", kAbsent, IDC_NO, Dword(0), true},
        {"no-zero.dll", Dword(0), IDC_NO, Dword(0), true},
    };
    Sandbox scratch;
    for (const AnswerCase& a : answers) {
        std::vector<SharedCase> cases = {{a.name, a.before, a.after, a.fileStays}};
        std::vector<std::string> paths = Install(scratch, cases);
        // Made anew for each row, so that its recorded texts belong to this file alone.
        WindowAnswerer answerer(kQuestionCaption, {a.answer}, IDC_NO, IDC_SHARED_TEXT);
        ReleaseSharedFiles(ListOf(paths), GetModuleHandleA(nullptr), nullptr, false);
        // Comparing the whole list checks the wording, the full path in it and that the question
        // came exactly once.
        EXPECT_EQ(std::vector<std::string>{"Shared file " + paths[0] + " doesn't seem to be used by any programs. Do you want to remove this file?"},
                  answerer.Texts()) << a.name;
        ExpectOutcome(cases, paths);
    }
}

TEST(ReleaseSharedFiles, ReadOnlyFileIsRemovedOnYes) {
    Sandbox scratch;
    std::vector<SharedCase> cases = {{"read-only.dll", Dword(1), kAbsent, false}};
    std::vector<std::string> paths = Install(scratch, cases);
    // Set after Install has made the copy. DeleteFile refuses a read-only file, so the removal
    // expected below needs the attribute cleared first; if it could not be set, the test would
    // prove nothing, hence the assertion.
    ASSERT_TRUE(SetFileAttributesA(paths[0].c_str(), FILE_ATTRIBUTE_READONLY));
    WindowAnswerer answerer(kQuestionCaption, {IDC_YES}, IDC_NO, IDC_SHARED_TEXT);
    ReleaseSharedFiles(ListOf(paths), GetModuleHandleA(nullptr), nullptr, false);
    EXPECT_EQ(1u, answerer.Asked());
    ExpectOutcome(cases, paths);
}

// The answer given for first.dll also covers second.dll and third.dll, which end with a count of 0
// like any file answered No. Files still in use are lowered as usual, 3 to 2 and 2 to 1, and need
// no answer.
TEST(ReleaseSharedFiles, NoToAllKeepsTheRestWithoutAsking) {
    Sandbox scratch;
    const std::vector<SharedCase> cases = {
        {"first.dll", Dword(1), Dword(0), true},
        {"used-by-three.dll", Dword(3), Dword(2), true},
        {"second.dll", Dword(1), Dword(0), true},
        {"third.dll", kAbsent, Dword(0), true},
        {"used-by-two.dll", Dword(2), Dword(1), true},
    };
    std::vector<std::string> paths = Install(scratch, cases);
    WindowAnswerer answerer(kQuestionCaption, {IDC_NO_TO_ALL}, IDC_YES, IDC_SHARED_TEXT);
    ReleaseSharedFiles(ListOf(paths), GetModuleHandleA(nullptr), nullptr, false);
    EXPECT_EQ(1u, answerer.Asked());
    ExpectOutcome(cases, paths);
}

// The answer works forwards only: kept.dll, refused before it, keeps its file and its count of 0.
// Two questions are expected, one for kept.dll and one for first.dll.
TEST(ReleaseSharedFiles, YesToAllRemovesTheRestWithoutAsking) {
    Sandbox scratch;
    const std::vector<SharedCase> cases = {
        {"kept.dll", Dword(1), Dword(0), true},  // answered No before the Yes to all
        {"first.dll", Dword(0), kAbsent, false},
        {"used-by-three.dll", Dword(3), Dword(2), true},
        {"second.dll", Dword(1), kAbsent, false},
        {"third.dll", kAbsent, kAbsent, false},
        {"used-by-two.dll", Dword(2), Dword(1), true},
    };
    std::vector<std::string> paths = Install(scratch, cases);
    WindowAnswerer answerer(kQuestionCaption, {IDC_NO, IDC_YES_TO_ALL}, IDC_NO, IDC_SHARED_TEXT);
    ReleaseSharedFiles(ListOf(paths), GetModuleHandleA(nullptr), nullptr, false);
    EXPECT_EQ(2u, answerer.Asked());
    ExpectOutcome(cases, paths);
}

TEST(ReleaseSharedFiles, PassesOverLinesShorterThanThreeBytes) {
    Sandbox scratch;
    std::vector<SharedCase> cases = {{"listed.dll", Dword(1), Dword(0), true}};
    std::vector<std::string> paths = Install(scratch, cases);
    // "ab" would be a path relative to the current directory.
    ASSERT_TRUE(SetCurrentDirectoryA(scratch.Root().c_str()));
    // The file and a count of 1 both exist for "ab", so a stage that acted on that line would
    // visibly change them.
    ASSERT_TRUE(WriteFileBytes(scratch.Path("ab"), "relative"));
    SetCount("ab", Dword(1));
    // An empty line taken as a value name would address the key's unnamed value. Its state on the
    // machine is unknown, so it is noted here and compared afterwards.
    Value unnamedBefore = GetCount("");
    // Lines of 0, 2 and 1 bytes come before the real path, and another empty one follows it, so
    // short lines must neither be acted on nor end the walk.
    ByteString list("\r\nab\r\nx\r\n");
    list.Append(ListOf(paths));
    list.Append("\r\n");
    WindowAnswerer answerer(kQuestionCaption, {IDC_NO}, IDC_NO, IDC_SHARED_TEXT);
    ReleaseSharedFiles(list, GetModuleHandleA(nullptr), nullptr, false);
    EXPECT_EQ(1u, answerer.Asked());
    ExpectOutcome(cases, paths);
    EXPECT_EQ(unnamedBefore, GetCount(""));
    EXPECT_EQ(Dword(1), GetCount("ab"));
    EXPECT_TRUE(FileExists(scratch.Path("ab")));
    // The value lies in the real key under a relative name and would outlast the test.
    SetCount("ab", kAbsent);
    // Windows does not remove a directory that is a process's current one, so the process has to
    // leave the scratch directory.
    SetCurrentDirectoryA("C:\\");
}

TEST(ReleaseSharedFiles, FilesThatCannotBeUnregisteredOrDeleted) {
    Sandbox scratch;
    std::string faulting = scratch.Path("faulting.dll"), text = scratch.Path("readme.txt"), held = scratch.Path("held.dll"),
                after = scratch.Path("after.dll");
    ASSERT_TRUE(CopyFixture("fault_unregister.dll", faulting));
    ASSERT_TRUE(WriteFileBytes(text, "not a DLL"));
    ASSERT_TRUE(CopyFixture("plain.dll", held));
    ASSERT_TRUE(CopyFixture("trace_unregister.dll", after));
    // With a count of 1 in a silent run, each of the four is due for removal without a question.
    for (const std::string& path : {faulting, text, held, after}) SetCount(path, Dword(1));
    // Sharing for reading but not for deletion makes DeleteFile fail while this handle is open,
    // yet others can still read the file.
    HANDLE holder = CreateFileA(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, holder);
    ReleaseSharedFiles(ListOf({faulting, text, held, after}), GetModuleHandleA(nullptr), nullptr, true);
    CloseHandle(holder);
    // The DLL that faults in its unregistration and the text file are deleted like any other.
    EXPECT_FALSE(FileExists(faulting));
    // The trace ends before "unregistered": the export had begun its work when it faulted.
    EXPECT_EQ("com=initialized\r\ncount=absent\r\n", ReadFileOrEmpty(TracePathFor(faulting)));
    EXPECT_FALSE(FileExists(text));
    // A file in use stays on disk without its count.
    EXPECT_TRUE(FileExists(held));
    // The count goes before the deletion is tried, and a failed deletion does not bring it back.
    EXPECT_EQ(kAbsent, GetCount(held));
    // And the stage went on after all of them.
    EXPECT_FALSE(FileExists(after));
    EXPECT_EQ("com=initialized\r\ncount=absent\r\nunregistered\r\n", ReadFileOrEmpty(TracePathFor(after)));
    for (const std::string& path : {faulting, text, held, after}) EXPECT_EQ(kAbsent, GetCount(path)) << path;
}

// Without the key there is no count to go by, so even an unlisted file is neither asked about,
// unregistered nor deleted, unlike a file that merely has no value in an existing key.
TEST(ReleaseSharedFiles, WithoutTheKeyNothingChanges) {
    Sandbox scratch;
    std::string path = scratch.Path("shared.dll");
    ASSERT_TRUE(CopyFixture("trace_unregister.dll", path));
    // This process alone sees an empty HKEY_LOCAL_MACHINE, which has no SharedDLLs key.
    std::string emptyRoot = "Software\\CorvelTest\\engine.EmptyMachineRoot";
    HKEY root = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, emptyRoot.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root, nullptr));
    // From here until the override is lifted, HKEY_LOCAL_MACHINE means this empty key for the
    // whole process. Only expectations, not assertions, stand in between, since an early return
    // would leave later tests redirected.
    ASSERT_EQ(ERROR_SUCCESS, RegOverridePredefKey(HKEY_LOCAL_MACHINE, root));
    {
        WindowAnswerer answerer(kQuestionCaption, {}, IDC_YES, IDC_SHARED_TEXT);
        ReleaseSharedFiles(ListOf({path}), GetModuleHandleA(nullptr), nullptr, false);
        EXPECT_EQ(0u, answerer.Asked());
    }
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    HKEY created = nullptr;
    // Opens without creating. OpenSharedKey would make the key and so hide what is being checked.
    EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExA(root, kSharedDllsKey, 0, KEY_READ, &created)) << "the stage made the key";
    RegCloseKey(root);
    RegDeleteKeyA(HKEY_CURRENT_USER, emptyRoot.c_str());
    EXPECT_TRUE(FileExists(path));
    EXPECT_EQ("", ReadFileOrEmpty(TracePathFor(path)));
}

}  // namespace
