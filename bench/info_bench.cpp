// The readers of the uninstallation information, each beside a floor: a plain pass over the
// same bytes that no reader of them can beat. Pairs are named X and X_Floor; tools/bench.sh
// prints their ratios (bench/host_table.py).
//
//   <host build>/bench/info_bench [--benchmark_filter=...]
//
// The script is that of a product of 50 000 files (about 2 MB), as corvel-bench-product writes it.
#include <benchmark/benchmark.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "core/byte_string.h"
#include "info/payload.h"
#include "tools/writer/payload_writer.h"
#include "info/registry_tree.h"
#include "info/sections.h"
#if __has_include("tests/info/fake_registry.h")
#include "tests/info/fake_registry.h"
#define CORVEL_HAVE_FAKE_REGISTRY 1
#endif

namespace {

// These counts fix the shape of everything below: 50 000 files make 2500 leaf directories of
// twenty files and 2500 leaf registry keys, the latter in 100 groups of 25.
constexpr unsigned kFiles = 50000;
constexpr unsigned kBackups = 5000;

// The width pads but does not cut: Numbered("p", 7, 3) gives p007 and a longer number keeps its
// digits. The buffer holds 31 characters, which prefix and digits together must fit.
std::string Numbered(const char* prefix, unsigned number, int width) {
    char text[32];
    snprintf(text, sizeof text, "%s%0*u", prefix, width, number);
    return text;
}

// HKCU\Software\CorvelBench\Gggg\Kkkkkk, one value each: one key for every twenty files.
RegistryKeyEntry ProductKey() {
    RegistryKeyEntry product{1, "CorvelBench", {{"Version", 1}}, {}};
    for (unsigned k = 0; k < kFiles / 20; ++k) {
        // A group is opened before its first key is added, and k = 0 opens one, so back() never
        // meets an empty vector. Key 2499 goes to group 2499 / 25 = 99, named G099.
        if (k % 25 == 0) product.subkeys.push_back({1, Numbered("G", k / 25, 3), {}, {}});
        product.subkeys.back().subkeys.push_back({1, Numbered("K", k, 5), {{"InstallPath", 1}}, {}});
    }
    return product;
}

// Built on the first call and shared from then on. The benchmarks reach it while the clock is
// stopped or before their loop, so the composing is not timed.
const ScriptContents& ProductContents() {
    static const ScriptContents contents = [] {
        ScriptContents s;
        s.productName = "Corvel Bench";
        for (unsigned i = 0; i < kFiles; ++i) {
            // File 12345 has leaf 12345 / 20 = 617, parent 617 / 50 = 12 and place 617 % 50 = 17,
            // which gives C:\CorvelBench\p012\q17\file12345.dat. The directory loop below divides
            // in the same way, so the two lists agree.
            unsigned leaf = i / 20;
            s.files.push_back("C:\\CorvelBench\\" + Numbered("p", leaf / 50, 3) + "\\" + Numbered("q", leaf % 50, 2) +
                              "\\" + Numbered("file", i, 5) + ".dat");
        }
        for (unsigned leaf = 0; leaf < kFiles / 20; ++leaf)
            s.directories.push_back("C:\\CorvelBench\\" + Numbered("p", leaf / 50, 3) + "\\" + Numbered("q", leaf % 50, 2));
        for (unsigned i = 0; i < kBackups; ++i)
            s.backups.push_back({"C:\\CorvelBench\\backup\\" + Numbered("sys", i, 5) + ".dll",
                                 "C:\\WINDOWS\\SYSTEM\\" + Numbered("sys", i, 5) + ".dll", 0x00050001u, 0x0A280000u + i,
                                 0x01C5A3B2u, 0xF0000000u + i});
        s.roots[kCurrentUser].subkeys.push_back({0, "Software", {}, {ProductKey()}});
        return s;
    }();
    return contents;
}

const std::string& Script() {
    static const std::string script = ComposeScript(ProductContents());
    return script;
}

// Append would add to what the last iteration left, so the target is emptied first. The length is
// passed because the bytes, a scrambled layer or a registry tree, may hold NULs that would end a C
// string early.
void Fill(ByteString& target, const std::string& bytes) {
    target.Assign("");
    target.Append(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

void SetBytes(benchmark::State& state, size_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// The floors.
uint32_t ByteSum(const uint8_t* bytes, size_t length) {
    uint32_t sum = 0;
    for (size_t i = 0; i < length; ++i) sum += bytes[i];
    return sum;
}

// memchr jumps from match to match and ++p steps past each one, the remaining length shrinking
// with it. For "a\nb\n" and '\n' it matches at 1 and 3, then searches zero bytes, gets null and
// returns 2.
size_t CountChar(const uint8_t* bytes, size_t length, int c) {
    size_t count = 0;
    for (const uint8_t* p = bytes; (p = static_cast<const uint8_t*>(memchr(p, c, bytes + length - p))); ++p) ++count;
    return count;
}

// One layer of the script's size, as the outer layer of a real payload.
void BM_UnscrambleLayer(benchmark::State& state) {
    const std::string layer = WrapLayer(Script(), 0x71, 0x0E);
    ByteString bytes;
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration gets a fresh scrambled copy, so nothing one call leaves in bytes reaches
        // the next, and the clock is stopped so that the copying is not counted.
        Fill(bytes, layer);
        state.ResumeTiming();
        benchmark::DoNotOptimize(UnscrambleLayer(bytes));
    }
    SetBytes(state, layer.size());
}
BENCHMARK(BM_UnscrambleLayer)->Unit(benchmark::kMillisecond);

void BM_UnscrambleLayer_Floor(benchmark::State& state) {
    const std::string layer = WrapLayer(Script(), 0x71, 0x0E);
    for (auto _ : state) benchmark::DoNotOptimize(ByteSum(reinterpret_cast<const uint8_t*>(layer.data()), layer.size()));
    SetBytes(state, layer.size());
}
BENCHMARK(BM_UnscrambleLayer_Floor)->Unit(benchmark::kMillisecond);

void BM_SplitSections(benchmark::State& state) {
    ByteString info;
    for (auto _ : state) {
        state.PauseTiming();
        Fill(info, Script());
        auto sections = std::make_unique<ScriptSections>();
        state.ResumeTiming();
        SplitSections(info, *sections);
        benchmark::DoNotOptimize(sections->fileList.Length());
        state.PauseTiming();  // releasing the lists is not the split's work
        sections.reset();
        state.ResumeTiming();
    }
    SetBytes(state, Script().size());
}
BENCHMARK(BM_SplitSections)->Unit(benchmark::kMillisecond);

// Finding the five headers cannot take less than one search through the bytes.
void BM_SplitSections_Floor(benchmark::State& state) {
    const std::string& script = Script();
    for (auto _ : state)
        benchmark::DoNotOptimize(memchr(script.data(), 0x01, script.size()));
    SetBytes(state, script.size());
}
BENCHMARK(BM_SplitSections_Floor)->Unit(benchmark::kMillisecond);

// Splits the script once for all the benchmarks that read its lists. The object lives until the
// program ends, so a reference to one of its lists can be held across a benchmark's whole loop.
const ScriptSections& Sections() {
    static ScriptSections* sections = [] {
        ScriptSections* s = new ScriptSections;
        ByteString info;
        Fill(info, Script());
        SplitSections(info, *s);
        return s;
    }();
    return *sections;
}

// What the file stage does with its list apart from the platform calls.
void BM_LineWalk(benchmark::State& state) {
    const ByteString& list = Sections().fileList;
    ByteString line;
    for (auto _ : state) {
        int32_t cursor = 0;
        uint32_t paths = 0;
        // ReadLine moves the cursor past the line it returns, and that alone ends the loop. The
        // move comes before the length test, so skipping a short line cannot stall the walk.
        while (list.IsValidIndex(cursor)) {
            list.ReadLine(&cursor, line, false);
            if (line.Length() < 3) continue;
            benchmark::DoNotOptimize(line.CStr());
            ++paths;
        }
        benchmark::DoNotOptimize(paths);
    }
    SetBytes(state, list.Length());
}
BENCHMARK(BM_LineWalk)->Unit(benchmark::kMillisecond);

void BM_LineWalk_Floor(benchmark::State& state) {
    const ByteString& list = Sections().fileList;
    for (auto _ : state) benchmark::DoNotOptimize(CountChar(list.Bytes(), list.Length(), '\n'));
    SetBytes(state, list.Length());
}
BENCHMARK(BM_LineWalk_Floor)->Unit(benchmark::kMillisecond);

void BM_ParseBackupRecord(benchmark::State& state) {
    const ByteString& list = Sections().backupList;
    ByteString line;
    BackupRecord record;
    for (auto _ : state) {
        int32_t cursor = 0;
        uint32_t total = 0;
        while (list.IsValidIndex(cursor)) {
            list.ReadLine(&cursor, line, false);
            if (line.Length() < 3) continue;
            ParseBackupRecord(line, record);
            total += record.writeTimeLow;
        }
        benchmark::DoNotOptimize(total);
    }
    SetBytes(state, list.Length());
}
BENCHMARK(BM_ParseBackupRecord)->Unit(benchmark::kMillisecond);

void BM_ParseBackupRecord_Floor(benchmark::State& state) {
    const ByteString& list = Sections().backupList;
    for (auto _ : state)
        benchmark::DoNotOptimize(CountChar(list.Bytes(), list.Length(), '\t') + ByteSum(list.Bytes(), list.Length()));
    SetBytes(state, list.Length());
}
BENCHMARK(BM_ParseBackupRecord_Floor)->Unit(benchmark::kMillisecond);

std::string RegistryTree() { return ComposeRegistryTree(ProductContents().roots); }

// Registry calls that succeed at once: what is left is the walker's own reading of the tree.
namespace null_calls {
// The handle is an arbitrary non-null value; it is only passed back to the other stubs, which
// ignore it.
LONG OpenKey(HKEY, const char*, DWORD, REGSAM, HKEY* result) {
    *result = reinterpret_cast<HKEY>(uintptr_t(0x1000));
    return ERROR_SUCCESS;
}
LONG CloseKey(HKEY) { return ERROR_SUCCESS; }
LONG DeleteValue(HKEY, const char*) { return ERROR_SUCCESS; }
LONG EnumKey(HKEY, DWORD, char*, DWORD*, DWORD*, char*, DWORD*, FILETIME*) { return ERROR_NO_MORE_ITEMS; }
LONG DeleteKey(HKEY, const char*) { return ERROR_SUCCESS; }
// The functions are matched to the table by position. DeleteValue and DeleteKey have the same
// signature, so swapping those two would compile without a complaint.
const RegistryCalls kCalls = {OpenKey, CloseKey, DeleteValue, EnumKey, DeleteKey};
}  // namespace null_calls

void BM_RegistryWalk(benchmark::State& state) {
    const std::string tree = RegistryTree();
    ByteString section, failedKeys;
    Fill(section, tree);
    for (auto _ : state) {
        benchmark::DoNotOptimize(CheckRegistryAccess(null_calls::kCalls, section));
        RemoveRegistryEntries(null_calls::kCalls, section, failedKeys);
    }
    SetBytes(state, 2 * tree.size());
}
BENCHMARK(BM_RegistryWalk)->Unit(benchmark::kMicrosecond);

// Both passes read every byte once.
void BM_RegistryWalk_Floor(benchmark::State& state) {
    const std::string tree = RegistryTree();
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(tree.data());
    for (auto _ : state) {
        benchmark::DoNotOptimize(ByteSum(bytes, tree.size()));
        benchmark::DoNotOptimize(CountChar(bytes, tree.size(), 0));
    }
    SetBytes(state, 2 * tree.size());
}
BENCHMARK(BM_RegistryWalk_Floor)->Unit(benchmark::kMicrosecond);

// Every flagged key refuses deletion, so each one is recorded in FailedKeys after a search of the
// paths already recorded there: the cost per key shows whether that search grows with the list.
namespace refusing_calls {
LONG DeleteKey(HKEY, const char*) { return ERROR_ACCESS_DENIED; }
const RegistryCalls kCalls = {null_calls::OpenKey, null_calls::CloseKey, null_calls::DeleteValue, null_calls::EnumKey,
                              DeleteKey};
}  // namespace refusing_calls

// The numbered keys are siblings under one parent, so the list of failures grows by one path a
// key. If each search scans the whole list, 1000 keys cost about 500 scanned paths each and 4000
// about 2000, and per_key rises fourfold; a steady per_key means that the search does not scan.
void BM_RecordFailedKeys(benchmark::State& state) {
    RegistryRootEntries roots[kRootCount];
    RegistryKeyEntry product{1, "CorvelBench", {}, {}};
    for (int64_t k = 0; k < state.range(0); ++k) product.subkeys.push_back({1, Numbered("K", unsigned(k), 6), {}, {}});
    roots[kCurrentUser].subkeys.push_back({0, "Software", {}, {product}});
    ByteString section, failedKeys;
    Fill(section, ComposeRegistryTree(roots));
    for (auto _ : state) {
        // Without this the second iteration would find every path already in the list and add
        // none, and the measurement would be of searches in a full list only.
        failedKeys.Assign("");
        RemoveRegistryEntries(refusing_calls::kCalls, section, failedKeys);
        benchmark::DoNotOptimize(failedKeys.Length());
    }
    // The value is multiplied by the iterations, divided by the time and inverted: 10 iterations
    // of 1000 keys in 0.02 s are 500 000 keys a second, shown as 2 microseconds a key.
    state.counters["per_key"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                                   benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RecordFailedKeys)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

#ifdef CORVEL_HAVE_FAKE_REGISTRY
// Adds a key before its values and subkeys and passes its full path down, so the fake holds the
// same keys that the composed tree names.
void AddKeys(FakeRegistry& registry, const std::string& path, const RegistryKeyEntry& key) {
    std::string here = path + "\\" + key.name;
    registry.AddKey(here);
    for (const RegistryValueEntry& value : key.values) registry.AddValue(here, value.name);
    for (const RegistryKeyEntry& subkey : key.subkeys) AddKeys(registry, here, subkey);
}

void FillFake(FakeRegistry& registry) { AddKeys(registry, "HKCU", ProductContents().roots[kCurrentUser].subkeys[0]); }

// The check pass against the fake registry of the tests, which logs every call.
void BM_RegistryCheckFake(benchmark::State& state) {
    FakeRegistry registry;
    FillFake(registry);
    ByteString section;
    Fill(section, RegistryTree());
    const RegistryCalls calls = FakeRegistry::Calls();
    for (auto _ : state) {
        benchmark::DoNotOptimize(CheckRegistryAccess(calls, section));
        state.PauseTiming();
        // The log would otherwise grow with every iteration; it is emptied with the clock stopped
        // so that its release is not counted.
        registry.log.clear();
        state.ResumeTiming();
    }
    // Items are the 2500 leaf keys, though Software, CorvelBench and 100 groups are opened as
    // well. The floor uses the same number, so the two compare directly.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * (kFiles / 20)));
}
BENCHMARK(BM_RegistryCheckFake)->Unit(benchmark::kMillisecond);

// The same opens and closes made straight at the fake: its own cost, which no walker avoids.
void OpenAndClose(const RegistryCalls& calls, HKEY parent, const RegistryKeyEntry& key) {
    HKEY opened;
    if (calls.OpenKey(parent, key.name.c_str(), 0, KEY_READ | KEY_WRITE, &opened) != ERROR_SUCCESS) return;
    // Subkeys are opened relative to this handle, so it must stay open until the recursion
    // returns. A key that fails to open is left with its subtree and has nothing to close.
    for (const RegistryKeyEntry& subkey : key.subkeys) OpenAndClose(calls, opened, subkey);
    calls.CloseKey(opened);
}

void BM_RegistryCheckFake_Floor(benchmark::State& state) {
    FakeRegistry registry;
    FillFake(registry);
    const RegistryCalls calls = FakeRegistry::Calls();
    const RegistryKeyEntry& software = ProductContents().roots[kCurrentUser].subkeys[0];
    for (auto _ : state) {
        OpenAndClose(calls, HKEY_CURRENT_USER, software);
        state.PauseTiming();
        registry.log.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * (kFiles / 20)));
}
BENCHMARK(BM_RegistryCheckFake_Floor)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
