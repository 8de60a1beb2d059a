// The shared-file stage through whole runs of the real uninstaller: counts under SharedDLLs, the
// question and its four answers, a silent run, and DLLs that unregister, fault or are no DLLs.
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

const char kQuestionCaption[] = "Remove shared file";
// What tests/fixtures' DllUnregisterServer writes beside a DLL that ran it to its end, called
// with COM initialised and after the DLL's count was deleted.
const char kUnregisteredTrace[] = "com=initialized\r\ncount=absent\r\nunregistered\r\n";

std::string TraceOf(const std::string& dll) { return ReadFileOrEmpty(dll + ".trace"); }

std::string Question(const std::string& path) {
    return "Shared file " + path + " doesn't seem to be used by any programs. Do you want to remove this file?";
}

constexpr DWORD kNoValue = 0xBAD0BAD0;  // stands for "no value" in the tables below

// One shared file of a product: its name in the sandbox, what it is (fixture DLL, or "" for a
// text file), its count before and after the run (kNoValue: no value), and whether it stays.
struct SharedFile {
    const char* name;
    const char* fixture;
    DWORD before;
    DWORD after;
    bool stays;
};

struct SharedProduct {
    Scenario scenario;
    std::vector<SharedFile> files;
    std::vector<std::string> paths;

    explicit SharedProduct(const std::string& name = "") : scenario(name) {}

    void Install(const std::vector<SharedFile>& shared) {
        files = shared;
        for (const SharedFile& f : files) {
            std::string path = scenario.Path(std::string("system\\") + f.name);
            if (*f.fixture) {
                ASSERT_TRUE(CopyFileTo(FixturePath(f.fixture), path)) << f.fixture;
            } else {
                ASSERT_TRUE(WriteFileBytes(path, "not a DLL"));
            }
            if (f.before == kNoValue)
                DeleteSharedCount(path);
            else
                ASSERT_TRUE(SetSharedCount(path, f.before));
            paths.push_back(path);
        }
        scenario.Contents().sharedFiles = paths;
        ASSERT_TRUE(scenario.InstallAt(scenario.Path("uninst\\uninst.exe")));
    }

    void ExpectOutcome() const {
        for (size_t i = 0; i < files.size(); ++i) {
            const SharedFile& f = files[i];
            RegistryValue value;
            bool present = ReadValue(HKEY_LOCAL_MACHINE, kSharedDllsKey, paths[i], &value);
            if (f.after == kNoValue) {
                EXPECT_FALSE(present) << f.name;
            } else {
                EXPECT_TRUE(present) << f.name;
                EXPECT_TRUE(value == (RegistryValue{REG_DWORD, std::string(reinterpret_cast<const char*>(&f.after), 4)}))
                    << f.name << ": type " << value.type << ", " << value.data.size() << " bytes";
            }
            EXPECT_EQ(f.stays, FileExists(paths[i])) << f.name;
            if (std::string(f.fixture) == "trace_unregister.dll") {
                EXPECT_EQ(f.stays ? "" : kUnregisteredTrace, TraceOf(paths[i])) << f.name;
            }
        }
        scenario.ExpectSentinelsUnchanged();
    }
};

// Answers each question of a windowed run in turn, checking that it asks about the wanted
// path and is owned by the progress window; then closes the finished run.
void RunWindowed(SharedProduct& product, const std::vector<std::pair<std::string, int>>& answers) {
    UninstallerRun run = product.scenario.Start();
    ASSERT_TRUE(run.Confirm());
    HWND progress = run.Progress();
    ASSERT_TRUE(progress);
    for (const auto& [path, answer] : answers) {
        HWND question = WaitForWindow(run.Id(), kQuestionCaption, kWindowTimeoutMs);
        ASSERT_TRUE(question) << "no question for " << path;
        EXPECT_EQ(Question(path), ControlText(question, IDC_SHARED_TEXT));
        EXPECT_EQ(progress, OwnerOf(question));
        ASSERT_TRUE(PressButton(question, answer));
        ASSERT_TRUE(WaitForWindowGone(question, kWindowTimeoutMs));
    }
    ASSERT_TRUE(run.WaitForFinish()) << "a question more than expected?";
    EXPECT_TRUE(VisibleWindowsOf(run.Id()) == std::vector<HWND>{progress});
    ASSERT_TRUE(run.PressClose());
    EXPECT_TRUE(ExitedWith(run.WaitForExit(), 1));
}

TEST(SharedFiles, EachAnswerOnItsOwnFile) {
    SharedProduct product;
    ASSERT_NO_FATAL_FAILURE(product.Install({
        {"five.dll", "trace_unregister.dll", 5, 4, true},
        {"yes.dll", "trace_unregister.dll", 1, kNoValue, false},
        {"two.dll", "trace_unregister.dll", 2, 1, true},
        {"no.dll", "trace_unregister.dll", 1, 0, true},
        {"all-bits.dll", "trace_unregister.dll", 0xFFFFFFFF, 0xFFFFFFFE, true},
        {"no-value.dll", "trace_unregister.dll", kNoValue, 0, true},
        {"zero.dll", "trace_unregister.dll", 0, kNoValue, false},
    }));
    const std::vector<std::string>& p = product.paths;
    RunWindowed(product, {{p[1], IDC_YES}, {p[3], IDC_NO}, {p[5], IDC_NO}, {p[6], IDC_YES}});
    product.ExpectOutcome();
}

TEST(SharedFiles, AnswersForAllEndTheQuestions) {
    // The first question is answered No; the second with one of the answers for all, after which
    // nothing more is asked and counts of 2 or more are still lowered.
    for (int forAll : {IDC_YES_TO_ALL, IDC_NO_TO_ALL}) {
        bool remove = forAll == IDC_YES_TO_ALL;
        SCOPED_TRACE(remove ? "Yes to all" : "No to all");
        SharedProduct product(std::string("SharedFiles.AnswersForAll.") + (remove ? "Yes" : "No"));
        DWORD gone = remove ? kNoValue : 0;
        ASSERT_NO_FATAL_FAILURE(product.Install({
            {"first.dll", "trace_unregister.dll", 1, 0, true},
            {"second.dll", "trace_unregister.dll", 1, gone, !remove},
            {"three.dll", "trace_unregister.dll", 3, 2, true},
            {"third.dll", "trace_unregister.dll", 0, gone, !remove},
            {"two.dll", "trace_unregister.dll", 2, 1, true},
            {"fourth.dll", "trace_unregister.dll", kNoValue, gone, !remove},
            {"fifth.dll", "trace_unregister.dll", 1, gone, !remove},
        }));
        RunWindowed(product, {{product.paths[0], IDC_NO}, {product.paths[1], forAll}});
        product.ExpectOutcome();
    }
}

TEST(SharedFiles, SilentRunRemovesEveryUnusedFileWithoutAsking) {
    SharedProduct product;
    ASSERT_NO_FATAL_FAILURE(product.Install({
        {"five.dll", "trace_unregister.dll", 5, 4, true},
        {"one.dll", "trace_unregister.dll", 1, kNoValue, false},
        // Faults inside its DllUnregisterServer: deleted all the same, and the run goes on.
        {"faulting.dll", "fault_unregister.dll", 1, kNoValue, false},
        {"readme.txt", "", 0, kNoValue, false},
        {"no-export.dll", "plain.dll", kNoValue, kNoValue, false},
        {"two.dll", "trace_unregister.dll", 2, 1, true},
        {"after.dll", "trace_unregister.dll", 1, kNoValue, false},
    }));
    EXPECT_TRUE(QuietlyExitedWith(product.scenario.RunSilently(), 1));
    product.ExpectOutcome();
    EXPECT_EQ("com=initialized\r\ncount=absent\r\n", TraceOf(product.paths[2])) << "the faulting DLL was called";
}

}  // namespace
}  // namespace corvel_test
