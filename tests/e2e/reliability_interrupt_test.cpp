// Runs killed part-way: during each stage of a silent run, at each check mark and with each
// question or dialog of a windowed run open, then started again and driven to the end. What is
// left must be what one complete run leaves, and the second run may list no failure that one
// run would not list. The one difference the design allows: shared-file counts that the killed
// run had already lowered are lowered once more.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/support/parallel.h"
#include "tests/support/product.h"
#include "tests/support/sandbox.h"
#include "tests/support/sentinel.h"
#include "tests/support/snapshot.h"
#include "tools/driver/windowed_run.h"

namespace corvel_test {
namespace {

// Large enough that each stage takes measurable time under Wine.
constexpr int kSharedFiles = 24;
constexpr int kBackups = 24;
constexpr int kDirectories = 20;
constexpr int kFilesPerDirectory = 60;
constexpr int kKeys = 150;
constexpr unsigned kParallelScenarios = 4;
constexpr DWORD kRunTimeoutMs = 60000;

std::string Numbered(const char* prefix, int number, const char* suffix = "") {
    char text[64];
    snprintf(text, sizeof text, "%s%03d%s", prefix, number, suffix);
    return text;
}

// The count a shared file is installed with: a mix of files that go and files that stay.
uint32_t InstalledCount(int index) {
    static const uint32_t counts[] = {1, 2, 3, 5};
    return counts[index % 4];
}

struct StagedProduct {
    ScriptContents contents;
    std::string uninstaller;
    std::string locked;
    std::unique_ptr<HeldOpenFile> holder;
    Sentinels sentinels;

    std::string keyBase;  // HKCU path of the Product key

    std::string Key(int index) const { return keyBase + Numbered("\\k", index); }
};

// Builds the product in box without GoogleTest assertions (it runs on worker threads); false
// with *problem on failure.
bool BuildProduct(const Sandbox& box, StagedProduct* p, std::string* problem) {
    ScriptContents& contents = p->contents;
    contents.productName = box.ProductName();
    bool ok = true;
    for (int i = 0; i < kSharedFiles; ++i) {
        std::string path = box.Path(Numbered("app\\shared\\s", i, ".dat"));
        contents.sharedFiles.push_back(path);
        ok = ok && WriteFileBytes(path, "shared " + path) && SetSharedCount(path, InstalledCount(i));
    }
    for (int i = 0; i < kBackups; ++i) {
        BackupRecordEntry backup{box.Path(Numbered("app\\backup\\sys", i, ".bak")), box.Path(Numbered("app\\sys", i, ".dll")),
                                1, 0, 2, 3};
        contents.backups.push_back(backup);
        ok = ok && WriteFileBytes(backup.backupPath, "backup copy") && WriteFileBytes(backup.targetPath, "system file");
    }
    for (int d = 0; d < kDirectories; ++d) {
        std::string directory = box.Path(Numbered("app\\d", d));
        for (int f = 0; f < kFilesPerDirectory; ++f) {
            std::string path = directory + Numbered("\\f", f, ".txt");
            contents.files.push_back(path);
            ok = ok && WriteFileBytes(path, "file");
        }
        contents.directories.push_back(directory);
    }
    std::string readOnly = box.Path("app\\readonly.txt");
    p->locked = box.Path("app\\locked\\held.txt");
    contents.files.push_back(readOnly);
    contents.files.push_back(p->locked);
    ok = ok && WriteFileBytes(readOnly, "read-only") && SetReadOnly(readOnly, true) && WriteFileBytes(p->locked, "held");
    for (const char* directory : {"app\\backup", "app\\locked", "app"}) contents.directories.push_back(box.Path(directory));

    // HKCU\<test key>\Product with kKeys flagged subkeys, and Keeps, whose unlisted subkey keeps it.
    RegistryKeyEntry product{1, "Product", {{"Version", 1}}, {}};
    p->keyBase = box.TestKey() + "\\Product";
    ok = ok && SetStringValue(HKEY_CURRENT_USER, p->keyBase, "Version", "1");
    for (int i = 0; i < kKeys; ++i) {
        product.subkeys.push_back(RegistryKeyEntry{1, Numbered("k", i), {{"Data", 1}}, {}});
        ok = ok && SetStringValue(HKEY_CURRENT_USER, p->Key(i), "Data", "d");
    }
    ok = ok && CreateKey(HKEY_CURRENT_USER, box.TestKey() + "\\Keeps\\Unlisted");
    RegistryKeyEntry keeps{1, "Keeps", {}, {}};
    RegistryKeyEntry testKey{0, box.TestKey().substr(box.TestKey().rfind('\\') + 1), {}, {product, keeps}};
    RegistryKeyEntry vendor{0, "CorvelTest", {}, {testKey}};
    contents.roots[kCurrentUser].subkeys = {RegistryKeyEntry{0, "Software", {}, {vendor}}};

    p->uninstaller = box.Path("uninst.exe");
    ok = ok && WriteProductUninstaller(p->uninstaller, contents);
    if (!ok) {
        *problem = "product not written";
        return false;
    }
    p->sentinels.Install(box, contents);
    p->holder.reset(new HeldOpenFile(p->locked));
    if (!p->holder->IsHeld()) {
        *problem = "locked file not held";
        return false;
    }
    // The holder's ready marker can outlive the handshake while the holder still has it open.
    std::string marker = p->locked + ".held";
    for (int i = 0; i < 100 && PathExists(marker); ++i) {
        DeleteFileA(marker.c_str());
        Sleep(10);
    }
    return true;
}

SnapshotOptions OptionsFor(const StagedProduct& p) {
    SnapshotOptions options;
    options.presenceOnly.push_back(p.uninstaller);
    // The listed counts and the sentinels' near misses beside them.
    for (const std::string& path : p.contents.sharedFiles)
        for (const std::string& name : {path, path + ".keep", path.substr(0, path.size() - 1)}) options.sharedCandidates.push_back(name);
    return options;
}

std::vector<std::string> Normalised(const std::vector<std::string>& entries, const Sandbox& box) {
    std::vector<std::string> out;
    for (const std::string& entry : entries) out.push_back(ReplaceAll(entry, box.Name(), "<name>"));
    return out;
}

// What a complete windowed run leaves: the reference of every scenario.
struct Reference {
    bool built = false;
    std::string problem;
    Snapshot state;
    std::vector<std::string> failures;  // Details entries, normalised
};

std::string SuiteBoxName(const std::string& suffix) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name() + "-" + suffix;
}

// Where a scenario kills its first run.
struct KillPoint {
    std::string label;
    bool windowed;
    WindowedPoint windowedPoint;  // windowed runs: where the driver stops
    // silent runs: what must have happened before the kill (polled as fast as possible); null
    // kills at once
    std::function<bool(const StagedProduct&)> reached;
    // silent runs: what must not yet have happened when the kill lands mid-stage; null: no test
    std::function<bool(const StagedProduct&)> notYet;
};

struct ScenarioResult {
    std::string label;
    std::string problem;
    bool stillRunningAtKill = false;
    bool midStage = false;  // the kill point's notYet still held after the kill
    std::vector<std::string> lowered;   // snapshot keys of the counts the killed run had changed
    DrivenRun second;
    Snapshot got;  // the sandbox after the second run
    std::vector<std::string> failures;  // Details entries of the second run, normalised
    std::unique_ptr<Sandbox> box;
    std::unique_ptr<StagedProduct> product;
};

// The reference with the one allowed difference applied: each count that the killed run had
// lowered from 2 or more is lowered once more, and a file whose count thereby reaches 1 goes
// (the second run's "Yes to all" takes it).
Snapshot WithCountsLoweredTwice(Snapshot reference, const std::vector<std::string>& lowered, const std::vector<uint32_t>& installed,
                                const std::vector<std::string>& keys) {
    for (const std::string& key : lowered) {
        size_t index = std::find(keys.begin(), keys.end(), key) - keys.begin();
        if (index == keys.size() || installed[index] < 2) continue;
        uint32_t count = installed[index] - 1;  // after the killed run
        if (count >= 2) {
            std::string data(4, '\0');
            for (int i = 0; i < 4; ++i) data[i] = static_cast<char>((count - 1) >> (8 * i));
            reference.sharedCounts[key] = std::to_string(REG_DWORD) + ":" + data;
        } else {
            reference.sharedCounts.erase(key);
            reference.files.erase(key);
        }
    }
    return reference;
}

std::vector<std::string> SharedKeys(const Sandbox& box, const StagedProduct& p) {
    std::vector<std::string> keys;
    for (const std::string& path : p.contents.sharedFiles) keys.push_back(SnapshotKey(box, path.substr(box.Root().size() + 1)));
    return keys;
}

std::vector<uint32_t> InstalledCounts() {
    std::vector<uint32_t> counts;
    for (int i = 0; i < kSharedFiles; ++i) counts.push_back(InstalledCount(i));
    return counts;
}

void RunScenario(const KillPoint& point, ScenarioResult& r) {
    r.label = point.label;
    r.box.reset(new Sandbox(SuiteBoxName(point.label)));
    r.product.reset(new StagedProduct);
    const Sandbox& box = *r.box;
    StagedProduct& p = *r.product;
    if (!BuildProduct(box, &p, &r.problem)) return;

    {
        ChildProcess first = RunUninstaller(p.uninstaller, point.windowed ? "/NOREMOVE" : "/SILENT /NOREMOVE");
        if (!first.IsStarted()) {
            r.problem = "not started";
            return;
        }
        if (point.windowed) {
            Answers stopping;
            stopping.stopAt = point.windowedPoint;
            stopping.timeoutMs = kRunTimeoutMs;
            DrivenRun driven = DriveWindowedRun(first, stopping);
            if (!driven.stopped) r.problem = "the kill point was never reached";
        } else if (point.reached) {
            DWORD start = GetTickCount();
            while (!point.reached(p) && first.IsRunning() && GetTickCount() - start < kRunTimeoutMs) {
            }
        }
        r.stillRunningAtKill = first.IsRunning();
        first.Kill();
        DWORD code = 0;
        if (!first.WaitForExit(10000, &code)) r.problem = "the killed run did not end";
        r.midStage = point.notYet && point.notYet(p);
    }
    std::vector<std::string> keys = SharedKeys(box, p);
    for (int i = 0; i < kSharedFiles; ++i) {
        DWORD count = 0;
        if (!GetSharedCount(p.contents.sharedFiles[i], &count) || count != InstalledCount(i)) r.lowered.push_back(keys[i]);
    }

    ChildProcess second = RunUninstaller(p.uninstaller, "/NOREMOVE");
    r.second = DriveWindowedRun(second);
    r.got = TakeSnapshot(box, OptionsFor(p));
    r.failures = Normalised(DetailsEntries(r.second.details), box);
}

Reference BuildReference() {
    Reference ref;
    Sandbox box(SuiteBoxName("reference"));
    StagedProduct p;
    if (!BuildProduct(box, &p, &ref.problem)) return ref;
    ChildProcess run = RunUninstaller(p.uninstaller, "/NOREMOVE");
    DrivenRun driven = DriveWindowedRun(run);
    if (!driven.problems.empty() || !driven.exited || driven.exitCode != 1) {
        ref.problem = "the reference run did not complete";
        return ref;
    }
    ref.state = TakeSnapshot(box, OptionsFor(p));
    ref.failures = Normalised(DetailsEntries(driven.details), box);
    p.sentinels.ExpectUnchanged();
    ref.built = true;
    return ref;
}

void CheckScenario(const Reference& ref, ScenarioResult& r) {
    SCOPED_TRACE("killed " + r.label);
    ASSERT_EQ("", r.problem);
    for (const std::string& problem : r.second.problems) ADD_FAILURE() << "second run: " << problem;
    EXPECT_TRUE(r.second.exited);
    EXPECT_EQ(1u, r.second.exitCode);
    Snapshot wanted = WithCountsLoweredTwice(ref.state, r.lowered, InstalledCounts(), SharedKeys(*r.box, *r.product));
    EXPECT_EQ("", DifferencesOf(wanted, r.got));
    std::set<std::string> allowed(ref.failures.begin(), ref.failures.end());
    for (const std::string& failure : r.failures) EXPECT_TRUE(allowed.count(failure)) << "listed only after the kill: " << failure;
    std::string locked = ReplaceAll(r.product->locked, r.box->Name(), "<name>");
    EXPECT_TRUE(std::find(r.failures.begin(), r.failures.end(), locked) != r.failures.end()) << "the locked file is not listed";
    r.product->sentinels.ExpectUnchanged();
}

struct KillCounts {
    int interrupted = 0;  // killed while the uninstaller was running
    int midStage = 0;     // killed inside a stage's list
};

// Runs every scenario against one reference.
KillCounts RunScenarios(const std::vector<KillPoint>& points) {
    Reference ref = BuildReference();
    EXPECT_TRUE(ref.built) << ref.problem;
    if (!ref.built) return KillCounts();
    EXPECT_NE(std::find(ref.failures.begin(), ref.failures.end(), "HKEY_CURRENT_USER\\Software\\CorvelTest\\<name>\\Keeps"),
              ref.failures.end())
        << "the reference lists the key it keeps";
    std::vector<ScenarioResult> results(points.size());
    ParallelFor(points.size(), kParallelScenarios, [&](size_t i) { RunScenario(points[i], results[i]); });
    KillCounts counts;
    for (ScenarioResult& r : results) {
        CheckScenario(ref, r);
        counts.interrupted += r.stillRunningAtKill;
        counts.midStage += r.midStage;
    }
    std::printf("interruptions: %d scenarios, %d killed while the uninstaller was running, %d of them provably "
                "inside a stage's list\n",
                static_cast<int>(points.size()), counts.interrupted, counts.midStage);
    return counts;
}

bool CountChanged(const StagedProduct& p, int index) {
    DWORD count = 0;
    return !GetSharedCount(p.contents.sharedFiles[index], &count) || count != InstalledCount(index);
}

}  // namespace

TEST(InterruptedRun, KilledDuringEachStageOfASilentRun) {
    const int lastFile = kDirectories * kFilesPerDirectory - 1;
    auto countChanged = [](int i) { return [=](const StagedProduct& p) { return CountChanged(p, i); }; };
    auto fileGone = [](int i) { return [=](const StagedProduct& p) { return !FileExists(p.contents.files[i]); }; };
    auto fileKept = [](int i) { return [=](const StagedProduct& p) { return FileExists(p.contents.files[i]); }; };
    auto backupGone = [](int i) { return [=](const StagedProduct& p) { return !FileExists(p.contents.backups[i].backupPath); }; };
    auto backupKept = [](int i) { return [=](const StagedProduct& p) { return FileExists(p.contents.backups[i].backupPath); }; };
    auto directoryGone = [](int i) { return [=](const StagedProduct& p) { return !DirectoryExists(p.contents.directories[i]); }; };
    auto directoryKept = [](int i) { return [=](const StagedProduct& p) { return DirectoryExists(p.contents.directories[i]); }; };
    auto keyGone = [](int i) { return [=](const StagedProduct& p) { return !KeyExists(HKEY_CURRENT_USER, p.Key(i)); }; };
    auto keyKept = [](int i) { return [=](const StagedProduct& p) { return KeyExists(HKEY_CURRENT_USER, p.Key(i)); }; };
    auto countKept = [](int i) { return [=](const StagedProduct& p) { return !CountChanged(p, i); }; };
    // Columns: label, what must have happened before the kill, what must not have happened yet
    // for the kill to have landed inside the stage's list.
    std::vector<KillPoint> points = {
        {"at-start", false, WindowedPoint::kEnd, nullptr, countKept(0)},
        {"shared-begun", false, WindowedPoint::kEnd, countChanged(0), countKept(kSharedFiles - 1)},
        {"shared-half", false, WindowedPoint::kEnd, countChanged(kSharedFiles / 2), countKept(kSharedFiles - 1)},
        {"backups-begun", false, WindowedPoint::kEnd, backupGone(0), backupKept(kBackups - 1)},
        {"backups-half", false, WindowedPoint::kEnd, backupGone(kBackups / 2), backupKept(kBackups - 1)},
        {"files-begun", false, WindowedPoint::kEnd, fileGone(0), fileKept(lastFile)},
        {"files-half", false, WindowedPoint::kEnd, fileGone(lastFile / 2), fileKept(lastFile)},
        {"files-last", false, WindowedPoint::kEnd, fileGone(lastFile), directoryKept(0)},
        {"directories-begun", false, WindowedPoint::kEnd, directoryGone(0), directoryKept(kDirectories - 1)},
        {"directories-half", false, WindowedPoint::kEnd, directoryGone(kDirectories / 2), directoryKept(kDirectories - 1)},
        {"registry-begun", false, WindowedPoint::kEnd, keyGone(0), keyKept(kKeys - 1)},
        {"registry-half", false, WindowedPoint::kEnd, keyGone(kKeys / 2), keyKept(kKeys - 1)},
    };
    KillCounts counts = RunScenarios(points);
    // Each poll races the run; nearly every kill must land inside the list it aimed at.
    EXPECT_GE(counts.midStage, static_cast<int>(points.size()) - 2);
}

TEST(InterruptedRun, KilledAtEachMarkAndQuestionOfAWindowedRun) {
    std::vector<KillPoint> points = {
        {"confirmation", true, WindowedPoint::kConfirmation, nullptr, nullptr},
        {"mark-shared", true, WindowedPoint::kMarkShared, nullptr, nullptr},
        {"shared-question", true, WindowedPoint::kSharedQuestion, nullptr, nullptr},
        {"mark-backups", true, WindowedPoint::kMarkBackups, nullptr, nullptr},
        {"backup-question", true, WindowedPoint::kBackupQuestion, nullptr, nullptr},
        {"mark-files", true, WindowedPoint::kMarkFiles, nullptr, nullptr},
        {"mark-directories", true, WindowedPoint::kMarkDirectories, nullptr, nullptr},
        {"mark-registry", true, WindowedPoint::kMarkRegistry, nullptr, nullptr},
        {"finish", true, WindowedPoint::kFinish, nullptr, nullptr},
        {"details", true, WindowedPoint::kDetails, nullptr, nullptr},
    };
    EXPECT_EQ(static_cast<int>(points.size()), RunScenarios(points).interrupted);
}

// The allowed difference, shown on its own: killed half-way through the shared files, the
// second run lowers again exactly the counts that the first had lowered from 2 or more; every
// other count, file and key ends as after one run.
TEST(InterruptedRun, OnlyCountsLoweredBeforeTheKillAreLoweredTwice) {
    Reference ref = BuildReference();
    ASSERT_TRUE(ref.built) << ref.problem;
    ScenarioResult r;
    RunScenario({"shared-half", false, WindowedPoint::kEnd,
                 [](const StagedProduct& p) { return CountChanged(p, kSharedFiles / 2); }, nullptr},
                r);
    ASSERT_EQ("", r.problem);
    ASSERT_TRUE(r.stillRunningAtKill);
    std::vector<std::string> keys = SharedKeys(*r.box, *r.product);
    std::set<std::string> lowered(r.lowered.begin(), r.lowered.end());
    // The first half and the file that triggered the kill were reached, the last ones not.
    EXPECT_TRUE(lowered.count(keys[0]) && lowered.count(keys[kSharedFiles / 2]));
    EXPECT_FALSE(lowered.count(keys[kSharedFiles - 1]));
    for (int i = 0; i < kSharedFiles; ++i) {
        SCOPED_TRACE(keys[i] + ", installed with " + std::to_string(InstalledCount(i)));
        auto once = ref.state.sharedCounts.find(keys[i]);
        auto now = r.got.sharedCounts.find(keys[i]);
        bool twice = lowered.count(keys[i]) && InstalledCount(i) >= 2;
        if (!twice) {
            EXPECT_TRUE(once == ref.state.sharedCounts.end() ? now == r.got.sharedCounts.end()
                                                              : now != r.got.sharedCounts.end() && now->second == once->second);
            EXPECT_EQ(ref.state.files.count(keys[i]), r.got.files.count(keys[i]));
        } else if (InstalledCount(i) == 2) {
            EXPECT_TRUE(now == r.got.sharedCounts.end()) << "a count lowered to 1 is then taken as unused";
            EXPECT_EQ(0u, r.got.files.count(keys[i]));
        } else {
            DWORD count = 0;
            EXPECT_TRUE(GetSharedCount(r.product->contents.sharedFiles[i], &count));
            EXPECT_EQ(InstalledCount(i) - 2, count);
            EXPECT_EQ(1u, r.got.files.count(keys[i]));
        }
    }
    CheckScenario(ref, r);
}

}  // namespace corvel_test
