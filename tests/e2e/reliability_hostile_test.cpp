// Hostile surroundings: DLLs planted beside the uninstaller under the names of those it loads,
// pre-uninstall program paths that a careless start would look up elsewhere, and shared DLLs
// whose code faults while they are loaded, unregistered or unloaded.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fixture_files.h"
#include "tests/support/probe.h"
#include "tests/support/product.h"
#include "tests/support/sandbox.h"
#include "tests/support/scenario.h"
#include "tests/support/sentinel.h"
#include "tests/support/text.h"
#include "tests/support/unix_side.h"
#include "tools/driver/window_driver.h"
#include "tools/driver/windowed_run.h"

namespace corvel_test {
namespace {

constexpr DWORD kRunTimeoutMs = 60000;

std::vector<std::string> DecoyNames() {
    std::vector<std::string> names;
    std::stringstream list(CORVEL_DECOY_NAMES);
    for (std::string name; std::getline(list, name, ',');) names.push_back(name + ".dll");
    return names;
}

std::string DecoyPath(const std::string& dll) { return WinePathOfUnix(CORVEL_DECOY_UNIX_DIR) + "\\" + dll; }

// "<dll>.loaded" markers that planted decoys left in directory: each names the process that
// loaded it.
std::vector<std::string> DecoyMarkers(const std::string& directory) {
    std::vector<std::string> found;
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((directory + "\\*.loaded").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return found;
    do found.push_back(std::string(entry.cFileName) + ": " + ReadFileOrEmpty(directory + "\\" + entry.cFileName));
    while (FindNextFileA(search, &entry));
    FindClose(search);
    return found;
}

DWORD ProcessIdByExeName(const std::string& exeName, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    do {
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        PROCESSENTRY32 entry = {};
        entry.dwSize = sizeof entry;
        DWORD found = 0;
        for (BOOL more = Process32First(snapshot, &entry); more && !found; more = Process32Next(snapshot, &entry))
            if (lstrcmpiA(entry.szExeFile, exeName.c_str()) == 0) found = entry.th32ProcessID;
        CloseHandle(snapshot);
        if (found) return found;
        Sleep(20);
    } while (GetTickCount() - start < timeoutMs);
    return 0;
}

std::string SystemDirectoryFile(const char* name) {
    char directory[MAX_PATH];
    GetSystemDirectoryA(directory, MAX_PATH);
    return std::string(directory) + "\\" + name;
}

// The address range that the uninstaller's image occupies, from its PE header.
bool ImageRange(const std::string& image, uint32_t* base, uint32_t* end) {
    if (image.size() < sizeof(IMAGE_DOS_HEADER)) return false;
    const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image.data());
    if (static_cast<size_t>(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS32) > image.size()) return false;
    const IMAGE_NT_HEADERS32* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(image.data() + dos->e_lfanew);
    *base = nt->OptionalHeader.ImageBase;
    *end = *base + nt->OptionalHeader.SizeOfImage;
    return true;
}

// The LoadLibrary calls that code in [base, end) made, from a relay trace: the names asked for.
std::vector<std::string> LoadsFrom(const std::string& trace, uint32_t base, uint32_t end, int* otherCallers) {
    std::vector<std::string> names;
    *otherCallers = 0;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        size_t call = line.find(":Call KERNEL");
        if (call == std::string::npos || line.find(".LoadLibrary", call) == std::string::npos) continue;
        size_t open = line.find('"', call);
        size_t close = open == std::string::npos ? open : line.find('"', open + 1);
        size_t ret = close == std::string::npos ? close : line.find(" ret=", close);
        if (open == std::string::npos || close == std::string::npos || ret == std::string::npos) continue;
        uint32_t caller = strtoul(line.c_str() + ret + 5, nullptr, 16);
        if (caller < base || caller >= end) {
            ++*otherCallers;
            continue;
        }
        names.push_back(ReplaceAll(line.substr(open + 1, close - open - 1), "\\\\", "\\"));
    }
    return names;
}

// Relay tracing limited to the loader's entry points, for the processes started with +relay,
// until destroyed.
class LoadLibraryRelay {
public:
    LoadLibraryRelay() {
        had_ = ReadValue(HKEY_CURRENT_USER, kKey, "RelayInclude", &previous_);
        std::string entries;
        for (const char* dll : {"kernel32", "kernelbase"})
            for (const char* entry : {"LoadLibraryA", "LoadLibraryW", "LoadLibraryExA", "LoadLibraryExW"})
                entries += std::string(entries.empty() ? "" : ";") + dll + "." + entry;
        set_ = SetStringValue(HKEY_CURRENT_USER, kKey, "RelayInclude", entries);
    }
    LoadLibraryRelay(const LoadLibraryRelay&) = delete;
    LoadLibraryRelay& operator=(const LoadLibraryRelay&) = delete;
    ~LoadLibraryRelay() {
        if (had_)
            SetRawValue(HKEY_CURRENT_USER, kKey, "RelayInclude", previous_);
        else
            DeleteValue(HKEY_CURRENT_USER, kKey, "RelayInclude");
    }
    bool IsSet() const { return set_; }

private:
    static constexpr const char* kKey = "Software\\Wine\\Debug";
    RegistryValue previous_;
    bool had_ = false;
    bool set_ = false;
};

// Makes Wine take native DLLs before its builtins for one program, for the named DLLs, until
// destroyed.
class NativeFirst {
public:
    NativeFirst(const std::string& exeName, const std::vector<std::string>& dlls)
        : key_("Software\\Wine\\AppDefaults\\" + exeName + "\\DllOverrides") {
        for (const std::string& dll : dlls) SetStringValue(HKEY_CURRENT_USER, key_, dll.substr(0, dll.size() - 4), "native,builtin");
    }
    NativeFirst(const NativeFirst&) = delete;
    NativeFirst& operator=(const NativeFirst&) = delete;
    ~NativeFirst() { DeleteKeyTree(HKEY_CURRENT_USER, ParentOf(key_)); }

private:
    std::string key_;
};

// A product that makes the uninstaller load every DLL it ever loads: a shared DLL to unregister
// and a backup whose target is still the installed file, so that its version is read.
struct LoadingProduct {
    Scenario scenario;
    ScriptContents& contents = scenario.Contents();
    std::string app;
    std::string target;
    std::string backupBytes = "the saved system file";

    explicit LoadingProduct(const std::string& name = "") : scenario(name) {}

    // Puts the product in place with its uninstaller at app\uninstallerName.
    bool Install(const std::string& uninstallerName) {
        const Sandbox& box = scenario.Box();
        app = box.Path("app");
        std::string shared = box.Path("app\\shared\\traced.dll");
        contents.sharedFiles = {shared};
        target = box.Path("app\\system\\versioned.dll");
        std::string backup = box.Path("app\\backup\\versioned.bak");
        contents.files = {box.Path("app\\readme.txt")};
        contents.directories = {box.Path("app\\shared"), box.Path("app\\backup")};
        if (!CopyFileTo(FixturePath("trace_unregister.dll"), shared) || !SetSharedCount(shared, 1) ||
            !CopyFileTo(FixturePath("versioned.dll"), target) || !WriteFileBytes(backup, backupBytes) ||
            !WriteFileBytes(contents.files[0], "readme"))
            return false;
        FILETIME written = {};
        HANDLE file = CreateFileA(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        GetFileTime(file, nullptr, nullptr, &written);
        CloseHandle(file);
        contents.backups = {BackupRecordEntry{backup, target, kVersionedFileVersionMS, kVersionedFileVersionLS,
                                              written.dwHighDateTime, written.dwLowDateTime}};
        for (const std::string& dll : DecoyNames())
            if (!CopyFileTo(DecoyPath(dll), app + "\\" + dll)) return false;
        return scenario.InstallAt(app + "\\" + uninstallerName);
    }

    // The restore and the unregistration both happened: each DLL really was loaded.
    void ExpectLoadsHappened(const std::string& label) const {
        EXPECT_EQ(backupBytes, ReadFileOrEmpty(target)) << label << ": the backup was not restored";
        EXPECT_NE("", ReadFileOrEmpty(TracePathFor(contents.sharedFiles[0]))) << label << ": not unregistered";
        EXPECT_FALSE(FileExists(contents.sharedFiles[0])) << label;
    }
};

}  // namespace

// Wine prefers its builtin DLL for every name here, so a planted copy is never loaded in its
// place, whatever the uninstaller asks for: the windowed run shows only that the decoys do no
// harm. Nor can the uninstaller be told to prefer native DLLs: Wine's own user32 imports
// version.dll by name and would then load the decoy itself. So the relay trace shows instead that
// every DLL the uninstaller's own code asks for is named by its full path, and the careless
// program, told to prefer native DLLs, shows that each decoy would have left its mark. The import
// table (only DLLs that Windows maps from the system directory) is checked in
// tests/engine/system_services_win32_test.cpp.
TEST(HostileSurroundings, DllsPlantedBesideTheUninstallerAreNeverAskedForByName) {
    LoadingProduct product;
    ASSERT_TRUE(product.Install("uninst.exe"));

    // The windowed run, with every stage's DLL work done. (Its module list proves nothing: Wine
    // gives a builtin DLL the path of whatever file its search found first, decoy or not.)
    Answers restoring;
    restoring.backups = IDYES;
    restoring.timeoutMs = kRunTimeoutMs;
    EXPECT_TRUE(DrivenToEnd(product.scenario.RunWindowed(restoring), 1));
    EXPECT_EQ(std::vector<std::string>(), DecoyMarkers(product.app));
    product.ExpectLoadsHappened("windowed run");
    // The trace below is read as a 32-bit process's relay lines (callers within a PE32 image).
    if (sizeof(void*) == 8) GTEST_SKIP() << "the relay trace of the 64-bit stub is not read here";

    // The same product again, traced.
    LoadingProduct traced(product.scenario.Box().Name() + "-traced");
    ASSERT_TRUE(traced.Install("uninst-traced.exe"));
    LoadLibraryRelay relay;
    ASSERT_TRUE(relay.IsSet());
    std::string tracePath = traced.scenario.Path("relay.txt");
    ASSERT_TRUE(RunUnixShell("WINEDEBUG=+relay /usr/bin/wine '" + traced.scenario.Uninstaller() + "' /NOREMOVE >/dev/null 2>'" +
                                 UnixPathOf(tracePath) + "' </dev/null &",
                             kWindowTimeoutMs));
    DWORD processId = ProcessIdByExeName("uninst-traced.exe", kWindowTimeoutMs);
    ASSERT_NE(0u, processId);
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE, FALSE, processId);
    ASSERT_NE(nullptr, process);
    DrivenRun tracedRun = DriveWindowedProcess(processId, process, restoring);
    if (!tracedRun.exited) TerminateProcess(process, 0);
    CloseHandle(process);
    EXPECT_TRUE(tracedRun.exited);
    EXPECT_EQ(1u, tracedRun.exitCode);
    traced.ExpectLoadsHappened("traced run");

    uint32_t base = 0, end = 0;
    ASSERT_TRUE(ImageRange(BuiltUninstallerBytes(), &base, &end));
    int otherCallers = 0;
    std::vector<std::string> loads = LoadsFrom(ReadFileOrEmpty(tracePath), base, end, &otherCallers);
    // The COM library (loaded for the shared DLL's unregistration) and the version library come
    // from the system directory by full path; the shared DLL by the path the list gives.
    std::set<std::string> allowed = {UpperAscii(SystemDirectoryFile("ole32.dll")), UpperAscii(SystemDirectoryFile("version.dll")),
                                     UpperAscii(traced.contents.sharedFiles[0])};
    std::set<std::string> seen;
    for (const std::string& name : loads) {
        EXPECT_TRUE(allowed.count(UpperAscii(name))) << "the uninstaller asked for " << name;
        seen.insert(UpperAscii(name));
    }
    EXPECT_EQ(allowed, seen) << "the trace lacks a load that the run made";
    EXPECT_EQ(std::vector<std::string>(), DecoyMarkers(traced.app));
    traced.scenario.ExpectSentinelsUnchanged();

    // The control: a careless program told to take native DLLs first does load every decoy, and
    // each leaves its marker, so a planted DLL that the uninstaller had loaded would show.
    std::string loader = product.app + "\\naive_loader.exe";
    ASSERT_TRUE(CopyFileTo(WinePathOfUnix(CORVEL_NAIVE_LOADER_UNIX_PATH), loader));
    // Not kernel32 and ntdll: without its own a process does not start at all.
    std::vector<std::string> preferred;
    for (const std::string& dll : DecoyNames())
        if (dll != "kernel32.dll" && dll != "ntdll.dll") preferred.push_back(dll);
    NativeFirst nativeFirst("naive_loader.exe", preferred);
    std::string report = product.app + "\\naive-report.txt";
    std::string names;
    for (const std::string& dll : DecoyNames()) names += " " + dll;
    ChildProcess naive;
    ASSERT_TRUE(naive.Start(loader, report + names));
    DWORD code = 1;
    ASSERT_TRUE(naive.WaitForExit(kExitTimeoutMs, &code));
    EXPECT_EQ(0u, code);
    std::vector<std::string> markers = DecoyMarkers(product.app);
    std::printf("decoys loaded by the careless program told to prefer them: %u of %u (kernel32 and ntdll left out)\n",
                static_cast<unsigned>(markers.size()), static_cast<unsigned>(DecoyNames().size()));
    for (const std::string& marker : markers) EXPECT_NE(std::string::npos, marker.find("naive_loader.exe")) << marker;
    EXPECT_EQ(preferred.size(), markers.size()) << ReadFileOrEmpty(report);
    product.scenario.ExpectSentinelsUnchanged();
}

// A pre-uninstall program is started by exactly the path the header gives, relative ones against
// the current directory, or not at all: never by the first word of a path with a blank, never
// with an extension added, never from the uninstaller's own directory or the search path. Start-up's
// own tests cover a missing extension and a program followed by words; these add a decoy at
// every place a search would look. Columns: the program as the header names it ({box} is the
// sandbox), the probe expected to run (relative to the sandbox), or "" for none.
TEST(HostileSurroundings, PreUninstallProgramIsRunAsGivenOrNotAtAll) {
    Scenario s;
    const Sandbox& box = s.Box();
    std::string readme = s.AddFile("app\\readme.txt", "readme");
    // exit code 0 (no digits): a probe that stops the run should it ever be started
    std::string inWindows = []() {
        char directory[MAX_PATH];
        GetWindowsDirectoryA(directory, MAX_PATH);
        return std::string(directory);
    }() + "\\" + box.Name() + "-exit7.exe";
    const std::vector<std::string> probes = {box.Path("pre.exe"), box.Path("pre dir\\exit4.exe"), box.Path("app\\exit5.exe"),
                                             box.Path("cwd\\exit6.exe"), inWindows};
    for (const std::string& probe : probes) ASSERT_TRUE(InstallProbe(probe));
    struct Case {
        std::string program;
        std::string runs;
    };
    const Case cases[] = {
        {"{box}\\pre dir\\exit4.exe", "pre dir\\exit4.exe"},
        {"{box}\\pre dir\\exit4", ""},
        {"{box}\\pre", ""},
        {"exit5.exe", ""},                       // only beside the uninstaller
        {box.Name() + "-exit7.exe", ""},         // only in the Windows directory, on the search path
        {"exit6.exe", "cwd\\exit6.exe"},        // in the current directory: as given
        {"exit6", ""},
        {"{box}\\cwd\\..\\pre dir\\exit4.exe", "pre dir\\exit4.exe"},
    };
    std::string uninstaller = box.Path("app\\uninst.exe");
    ASSERT_TRUE(s.InstallAt(uninstaller));
    for (const Case& c : cases) {
        std::string program = ReplaceAll(c.program, "{box}", box.Root());
        SCOPED_TRACE("program \"" + program + "\"");
        for (const std::string& probe : probes) DeleteFileA(ProbeTracePath(probe).c_str());
        ScriptContents contents = s.Contents();
        contents.preUninstallCode = "1";
        contents.preUninstallProgram = program;
        ASSERT_TRUE(WriteProductUninstaller(uninstaller, contents));
        EXPECT_TRUE(ExitedWith(s.Start("/SILENT /NOREMOVE", box.Path("cwd")).WaitForExit(), 1))
            << "the run stopped: a probe that ends with 0 ran";
        for (const std::string& probe : probes) {
            bool wanted = !c.runs.empty() && probe == box.Path(c.runs);
            EXPECT_EQ(wanted, ReadProbeTrace(probe).ran) << probe;
        }
        ASSERT_TRUE(WriteFileBytes(readme, "readme"));
    }
    for (const std::string& probe : {inWindows, ProbeTracePath(inWindows)}) DeleteFileA(probe.c_str());
    s.ExpectSentinelsUnchanged();
}

// Shared DLLs whose code faults when loaded, in DllUnregisterServer and when unloaded, each
// released in a windowed run: the run goes on to every later stage and ends normally, and the
// faulting files go like any other.
TEST(HostileSurroundings, SharedDllsThatFaultDoNotEndTheRun) {
    Scenario scenario;
    struct Shared {
        const char* name;
        const char* fixture;
        const char* trace;  // what its DllUnregisterServer wrote
    };
    const Shared shared[] = {
        {"attach.dll", "fault_attach.dll", ""},
        {"unregister.dll", "fault_unregister.dll", "com=initialized\r\ncount=absent\r\n"},
        {"detach.dll", "fault_detach.dll", "com=initialized\r\ncount=absent\r\nunregistered\r\n"},
        {"after.dll", "trace_unregister.dll", "com=initialized\r\ncount=absent\r\nunregistered\r\n"},
    };
    ScriptContents& contents = scenario.Contents();
    for (const Shared& s : shared) {
        std::string path = scenario.Path(std::string("app\\shared\\") + s.name);
        ASSERT_TRUE(CopyFileTo(FixturePath(s.fixture), path));
        ASSERT_TRUE(SetSharedCount(path, 1));
        contents.sharedFiles.push_back(path);
    }
    std::string readme = scenario.AddFile("app\\readme.txt", "readme");
    // No directory: the traces stay beside the DLLs.
    ASSERT_TRUE(scenario.InstallAt(scenario.Path("uninst.exe")));

    Answers patient;
    patient.timeoutMs = kRunTimeoutMs;
    DrivenRun driven = scenario.RunWindowed(patient);
    EXPECT_TRUE(DrivenToEnd(driven, 1));
    EXPECT_EQ(1, driven.sharedQuestions) << "\"Yes to all\" on the first question";
    EXPECT_EQ("Uninstallation complete.", driven.status) << driven.details;
    for (size_t i = 0; i < contents.sharedFiles.size(); ++i) {
        SCOPED_TRACE(shared[i].fixture);
        EXPECT_FALSE(FileExists(contents.sharedFiles[i]));
        DWORD count = 0;
        EXPECT_FALSE(GetSharedCount(contents.sharedFiles[i], &count));
        EXPECT_EQ(shared[i].trace, ReadFileOrEmpty(TracePathFor(contents.sharedFiles[i])));
    }
    EXPECT_FALSE(FileExists(readme)) << "the file stage ran";
    scenario.ExpectSentinelsUnchanged();
}

}  // namespace corvel_test
