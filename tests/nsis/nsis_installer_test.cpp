// The NSIS example installers (examples/nsis) with the real uninstaller under Wine: a silent
// install into a directory whose name holds blanks and characters outside ASCII, then the
// uninstall that the registered QuietUninstallString starts, compared after the pending
// deletions have been carried out with the machine before the install, sentinels beside every
// place touched. A file the user made stays; two installs need one uninstall; an install that
// stops halfway registers an uninstaller of exactly what it had installed. The win64 build runs
// the amd64 example with the 64-bit stub in its 64-bit prefix: the 64-bit views of the registry
// and the system directory go, their 32-bit twins stay; this program runs in UTF-8 there, as the
// stub does, so that the directory's name holds characters of several scripts.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/driver/process.h"
#include "tests/support/product.h"
#include "tests/support/sandbox.h"
#include "tests/support/scenario.h"
#include "tests/support/snapshot.h"
#include "tests/support/system_state.h"
#include "tools/writer/corvel_writer.h"

using namespace corvel_test;

namespace {

#define UNINSTALL_PARENT "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"

std::string ProductFile(const char* name) {
    return ReadFileOrEmpty(WinePathOfUnix(CORVEL_SAMPLE_TREE_UNIX_DIR) + "\\product\\" + name);
}

// A product installed by NSIS: its installer, the names it takes outside the sandbox, and the
// machine it is installed on, with near misses of every place it touches.
struct NsisProduct {
    std::string name;       // CORVEL_PRODUCT of the script
    std::string installer;  // in the example's directory; "" for the aborting test installer
    HKEY entryRoot;         // where its Uninstall entry goes
};

#ifdef _WIN64
// Chinese, Cyrillic, Greek and a character outside the Basic Multilingual Plane, in UTF-8.
const char kDirectorySuffix[] = " \xE4\xB8\xAD\xE6\x96\x87 \xD0\x9A\xD0\xB8\xD1\x80 \xCE\x95\xCE\xBB \xF0\x9F\x8C\xB2";
#else
const char kDirectorySuffix[] = " S\xE4mple \xF6";
#endif
// What a 64-bit process sees of the 32-bit view, by name.
[[maybe_unused]] const char kWow64Software[] = "Software\\Wow6432Node\\";
[[maybe_unused]] const char kWow64SharedDlls[] = "Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
std::string Wow64SystemDir() { return WindowsDir() + "\\SysWOW64"; }
const NsisProduct kSample64 = {"Corvel NSIS Sample", "corvel-nsis-sample64-setup.exe", HKEY_LOCAL_MACHINE};
const NsisProduct kSample = {"Corvel NSIS Sample", "corvel-nsis-sample-setup.exe", HKEY_LOCAL_MACHINE};
const NsisProduct kUserSample = {"Corvel NSIS Sample", "corvel-nsis-sample-user-setup.exe", HKEY_CURRENT_USER};
const NsisProduct kAborted = {"Corvel NSIS Aborted", "", HKEY_LOCAL_MACHINE};

std::string InstallerPath(const NsisProduct& product) {
#ifdef CORVEL_NSIS_ABORTED_UNIX_PATH
    if (product.installer.empty()) return WinePathOfUnix(CORVEL_NSIS_ABORTED_UNIX_PATH);
#endif
    return WinePathOfUnix(CORVEL_NSIS_EXAMPLE_UNIX_DIR) + "\\" + product.installer;
}
std::string SystemFile() { return SystemDir() + "\\sample-ctl.dll"; }
std::string SharedDll() { return CommonFilesDir() + "\\Corvel NSIS\\corvel-common.dll"; }
std::string LocalAppData() {
    char path[MAX_PATH];
    DWORD n = GetEnvironmentVariableA("LOCALAPPDATA", path, MAX_PATH);
    return n && n < MAX_PATH ? path : "C:\\users\\Public";
}

class NsisMachine {
public:
    explicit NsisMachine(const NsisProduct& product)
        : product_(product), box_(), appDir_(box_.Path("Program Files\\" + product.name + kDirectorySuffix)) {
        // What earlier runs left: none of the product's own places may be there now.
        for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
            DeleteKeyTree(root, "Software\\" + product_.name);
            DeleteKeyTree(root, UninstallKey());
        }
        RemoveTree(CommonFilesDir() + "\\Corvel NSIS");
        DeleteSharedCount(SharedDll());
#ifdef _WIN64
        RemoveTree(SystemFile());
        // The same names in the 32-bit view and SysWOW64: another product's, they stay.
        EXPECT_TRUE(SetStringValue(HKEY_LOCAL_MACHINE, kWow64Software + product_.name, "InstallDir", "C:\\x86"));
        EXPECT_TRUE(SetStringValue(HKEY_LOCAL_MACHINE, kWow64Software + UninstallKey(), "DisplayName", "32-bit"));
        EXPECT_TRUE(SetDwordValue(HKEY_LOCAL_MACHINE, kWow64SharedDlls, SharedDll(), 4));
        EXPECT_TRUE(WriteFileBytes(Wow64SystemDir() + "\\sample-ctl.dll", "the 32-bit twin"));
#endif

        EXPECT_TRUE(WriteFileBytes(box_.Path("Program Files\\readme.txt"), "beside the product"));
        EXPECT_TRUE(WriteFileBytes(appDir_ + "2\\keep.txt", "a near miss"));
        EXPECT_TRUE(WriteFileBytes(WindowsDir() + "\\" + product_.name + " Uninstall.txt", "a near miss"));
        EXPECT_TRUE(WriteFileBytes(CommonFilesDir() + "\\Corvel NSIS2\\corvel-common.dll", "a near miss"));
        EXPECT_TRUE(SetDwordValue(HKEY_CURRENT_USER, "Software\\" + product_.name + "2", "Volume", 3));
        EXPECT_TRUE(SetStringValue(HKEY_LOCAL_MACHINE, "Software\\" + product_.name + " Extra", "InstallDir", "C:\\x"));
        EXPECT_TRUE(SetStringValue(HKEY_LOCAL_MACHINE, UninstallKey() + "2", "DisplayName", "Other"));
        EXPECT_TRUE(SetSharedCount(SharedDll() + ".keep", 3));
    }
    ~NsisMachine() {
        RemoveTree(WindowsDir() + "\\" + product_.name + " Uninstall.txt");
        RemoveTree(CommonFilesDir() + "\\Corvel NSIS2");
        DeleteKeyTree(HKEY_CURRENT_USER, "Software\\" + product_.name + "2");
        DeleteKeyTree(HKEY_LOCAL_MACHINE, "Software\\" + product_.name + " Extra");
        DeleteKeyTree(HKEY_LOCAL_MACHINE, UninstallKey() + "2");
        DeleteSharedCount(SharedDll() + ".keep");
#ifdef _WIN64
        DeleteKeyTree(HKEY_LOCAL_MACHINE, kWow64Software + product_.name);
        DeleteKeyTree(HKEY_LOCAL_MACHINE, kWow64Software + UninstallKey());
        DeleteValue(HKEY_LOCAL_MACHINE, kWow64SharedDlls, SharedDll());
        RemoveTree(Wow64SystemDir() + "\\sample-ctl.dll");
#endif
    }

    std::string UninstallKey() const { return UNINSTALL_PARENT + product_.name; }
    const std::string& AppDir() const { return appDir_; }

    // Everything the installer may touch outside the sandbox, by name.
    Places TakePlaces() const {
        Places places;
        for (const std::string& name : NamesIn(WindowsDir(), product_.name)) AddFileTree(places, WindowsDir() + "\\" + name);
        for (const std::string& name : NamesIn(CommonFilesDir(), "Corvel NSIS")) AddFileTree(places, CommonFilesDir() + "\\" + name);
        for (const std::string& name : NamesIn(LocalAppData(), product_.name)) AddFileTree(places, LocalAppData() + "\\" + name);
        for (const char* suffix : {"", "2", " Extra"}) {
            for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
                AddKeyTree(places, root, "Software\\" + product_.name + suffix);
                AddKeyTree(places, root, UninstallKey() + suffix);
            }
        }
        for (const std::string& name : {SharedDll(), SharedDll() + ".keep"}) {
            RegistryValue value;
            if (ReadValue(HKEY_LOCAL_MACHINE, kSharedDllsKey, name, &value))
                places["value:SHAREDDLLS\\" + UpperAscii(name)] = std::to_string(value.type) + ":" + value.data;
        }
#ifdef _WIN64
        AddFileTree(places, SystemFile());
        AddFileTree(places, Wow64SystemDir() + "\\sample-ctl.dll");
        AddKeyTree(places, HKEY_LOCAL_MACHINE, kWow64Software + product_.name);
        AddKeyTree(places, HKEY_LOCAL_MACHINE, kWow64Software + UninstallKey());
        RegistryValue count32;
        if (ReadValue(HKEY_LOCAL_MACHINE, kWow64SharedDlls, SharedDll(), &count32))
            places["value:SHAREDDLLS32\\" + UpperAscii(SharedDll())] = std::to_string(count32.type) + ":" + count32.data;
#endif
        return places;
    }
    void RecordBefore() {
        before_ = TakePlaces();
        sandboxBefore_ = TakeSnapshot(box_);
    }
    void ExpectAsBefore() const {
        EXPECT_EQ("", PlaceDifferences(before_, TakePlaces()));
        EXPECT_EQ("", DifferencesOf(sandboxBefore_, TakeSnapshot(box_)));
    }

    // setup.exe /S /D=<directory>: NSIS takes the rest of the command line, blanks and all, as
    // the directory, which must not be quoted.
    DWORD Install() {
        ChildProcess setup;
        std::string path = InstallerPath(product_);
        if (!setup.StartRaw(path, "\"" + path + "\" /S /D=" + appDir_)) return 0xFFFFFFFF;
        WatchedExit exit = WaitForExitWatchingWindows(setup, kExitTimeoutMs);
        return exit.exited ? exit.exitCode : 0xFFFFFFFF;
    }

    std::string Registered(const char* name) const {
        RegistryValue value;
        return ReadValue(product_.entryRoot, UninstallKey(), name, &value) ? std::string(value.data.c_str()) : "";
    }
    // The uninstaller that the product's entry names.
    std::string Uninstaller() const {
        std::string command = Registered("UninstallString");
        return command.size() > 2 && command[0] == '"' ? command.substr(1, command.find('"', 1) - 1) : command;
    }

    // Runs the registered QuietUninstallString as a deployment tool would; true when it ended
    // without a window.
    bool UninstallQuietly() const {
        std::string command = Registered("QuietUninstallString");
        if (command.size() < 3 || command[0] != '"') return false;
        ChildProcess run;
        if (!run.StartRaw(command.substr(1, command.find('"', 1) - 1), command)) return false;
        WatchedExit exit = WaitForExitWatchingWindows(run, kExitTimeoutMs);
        return exit.exited && exit.windowCaptions.empty();
    }

private:
    NsisProduct product_;
    Sandbox box_;
    std::string appDir_;
    Places before_;
    Snapshot sandboxBefore_;
};

// "Restarts" Windows as far as files go: carries out the pending renames and deletions.
void RunPendingRenames() {
    ChildProcess boot;
    ASSERT_TRUE(boot.Start("C:\\windows\\system32\\wineboot.exe", "-r"));
    DWORD exitCode = 0;
    ASSERT_TRUE(boot.WaitForExit(60000, &exitCode));
}

std::vector<std::string> Listed(const std::string& uninstaller, corvel_list list) {
    std::vector<std::string> items;
    corvel_info* info = nullptr;
    char error[512];
    if (corvel_info_read_uninstaller(&info, uninstaller.c_str(), error, sizeof error) != CORVEL_OK) {
        ADD_FAILURE() << error;
        return items;
    }
    for (size_t i = 0; i < corvel_info_count(info, list); ++i) items.push_back(corvel_info_item(info, list, i));
    corvel_info_free(info);
    return items;
}

}  // namespace

// The win64 build's case; the win32 build has neither the amd64 example nor its 64-bit views.
TEST(NsisExample64, SilentInstallThenQuietUninstallLeaveThe64BitViewsAsBefore) {
    if (sizeof(void*) != 8) GTEST_SKIP() << "the amd64 example with the 64-bit stub, run by the 64-bit build";
    NsisMachine machine(kSample64);
    machine.RecordBefore();
    ASSERT_EQ(0u, machine.Install());

    const std::string app = machine.AppDir();
    EXPECT_EQ(ProductFile("sample.exe"), ReadFileOrEmpty(app + "\\sample.exe"));
    EXPECT_EQ(ProductFile("sample-ctl.dll"), ReadFileOrEmpty(SystemFile()));
    EXPECT_EQ("the 32-bit twin", ReadFileOrEmpty(Wow64SystemDir() + "\\sample-ctl.dll"));
    RegistryValue installDir;
    ASSERT_TRUE(ReadValue(HKEY_LOCAL_MACHINE, "Software\\Corvel NSIS Sample", "InstallDir", &installDir));
    EXPECT_STREQ(app.c_str(), installDir.data.c_str());
    DWORD count = 0;
    EXPECT_TRUE(GetSharedCount(SharedDll(), &count));
    EXPECT_EQ(1u, count);
    EXPECT_EQ(app, machine.Registered("InstallLocation"));
    const std::string uninstaller = machine.Uninstaller();
    EXPECT_EQ(UpperAscii(WindowsDir() + "\\Corvel NSIS Sample Uninstall.exe"), UpperAscii(uninstaller));
    EXPECT_EQ("\"" + uninstaller + "\" /SILENT /MSICODES /RESTORE /REBOOTOK", machine.Registered("QuietUninstallString"));

    // The 64-bit stub's payload, read back: the names in UTF-8, the 64-bit System32.
    std::vector<std::string> files = Listed(uninstaller, CORVEL_LIST_FILES);
    for (const std::string& want : {app + "\\sample.exe", app + "\\data\\levels\\level2.dat", SystemFile()})
        EXPECT_NE(files.end(), std::find(files.begin(), files.end(), want)) << want;
    std::vector<std::string> directories = {app + "\\data\\levels", app + "\\data", app, CommonFilesDir() + "\\Corvel NSIS"};
    EXPECT_EQ(directories, Listed(uninstaller, CORVEL_LIST_DIRECTORIES));
#ifdef CORVEL_NSIS_INSPECT_UNIX_PATH
    // A copy outside the machine's places, for corvel-pack inspect on the Linux side.
    EXPECT_TRUE(CopyFileTo(uninstaller, WinePathOfUnix(CORVEL_NSIS_INSPECT_UNIX_PATH)));
#endif

    ASSERT_TRUE(machine.UninstallQuietly());
    EXPECT_FALSE(PathExists(app));
    EXPECT_FALSE(PathExists(SystemFile()));
    RunPendingRenames();
    machine.ExpectAsBefore();
}

TEST(NsisExample, SilentInstallThenQuietUninstallLeaveTheMachineAsBefore) {
    NsisMachine machine(kSample);
    machine.RecordBefore();
    ASSERT_EQ(0u, machine.Install());

    const std::string app = machine.AppDir();
    EXPECT_EQ(ProductFile("sample.exe"), ReadFileOrEmpty(app + "\\sample.exe"));
    EXPECT_EQ(ProductFile("data\\levels\\level2.dat"), ReadFileOrEmpty(app + "\\data\\levels\\level2.dat"));
    DWORD count = 0;
    EXPECT_TRUE(GetSharedCount(SharedDll(), &count));
    EXPECT_EQ(1u, count);
    const std::string uninstaller = machine.Uninstaller();
    // "Corvel NSIS Sample Uninstall.exe", or " 2.exe" and on while an earlier one's deletion is pending.
    EXPECT_EQ(0u, UpperAscii(uninstaller).find(UpperAscii(WindowsDir() + "\\Corvel NSIS Sample Uninstall"))) << uninstaller;
    EXPECT_FALSE(IsPendingDeletion(uninstaller));
    EXPECT_EQ("\"" + uninstaller + "\" /REBOOTOK", machine.Registered("UninstallString"));
    EXPECT_EQ("\"" + uninstaller + "\" /SILENT /MSICODES /RESTORE /REBOOTOK", machine.Registered("QuietUninstallString"));
    EXPECT_EQ(app, machine.Registered("InstallLocation"));
    EXPECT_EQ("Corvel NSIS Sample", machine.Registered("DisplayName"));

    // Every level the install made, children first; the sandbox's Program Files was there.
    std::vector<std::string> want = {app + "\\data\\levels", app + "\\data", app, CommonFilesDir() + "\\Corvel NSIS"};
    EXPECT_EQ(want, Listed(uninstaller, CORVEL_LIST_DIRECTORIES));
    EXPECT_EQ(4u, Listed(uninstaller, CORVEL_LIST_FILES).size());

    ASSERT_TRUE(machine.UninstallQuietly());
    EXPECT_FALSE(PathExists(app));
    EXPECT_TRUE(IsPendingDeletion(uninstaller));
    RunPendingRenames();
    machine.ExpectAsBefore();
}

TEST(NsisExample, AFileTheUserMadeStaysAndSoDoesItsDirectory) {
    NsisMachine machine(kSample);
    machine.RecordBefore();
    ASSERT_EQ(0u, machine.Install());
    const std::string notes = machine.AppDir() + "\\notes.txt";
    ASSERT_TRUE(WriteFileBytes(notes, "the user's own"));

    ASSERT_TRUE(machine.UninstallQuietly());
    EXPECT_EQ("the user's own", ReadFileOrEmpty(notes));
    EXPECT_FALSE(PathExists(machine.AppDir() + "\\sample.exe"));
    EXPECT_FALSE(PathExists(machine.AppDir() + "\\data"));
    // Apart from the user's file and the directory that holds it, all as before.
    ASSERT_TRUE(RemoveTree(machine.AppDir()));
    RunPendingRenames();
    machine.ExpectAsBefore();
}

TEST(NsisExample, TwoInstallsThenOneUninstallBringBackTheStart) {
    NsisMachine machine(kSample);
    // Another product uses the shared DLL already.
    ASSERT_TRUE(WriteFileBytes(SharedDll(), "another product's copy"));
    ASSERT_TRUE(SetSharedCount(SharedDll(), 1));
    machine.RecordBefore();
    ASSERT_EQ(0u, machine.Install());
    const std::string first = machine.Uninstaller();
    ASSERT_EQ(0u, machine.Install());
    EXPECT_EQ(first, machine.Uninstaller());

    // One more user of the DLL, not two; the other product's copy kept; one list of everything.
    DWORD count = 0;
    EXPECT_TRUE(GetSharedCount(SharedDll(), &count));
    EXPECT_EQ(2u, count);
    EXPECT_EQ("another product's copy", ReadFileOrEmpty(SharedDll()));
    EXPECT_EQ(1u, Listed(first, CORVEL_LIST_SHARED).size());
    EXPECT_EQ(4u, Listed(first, CORVEL_LIST_FILES).size());
    // The second install found the directories there: the first install's list stands.
    std::vector<std::string> want = {machine.AppDir() + "\\data\\levels", machine.AppDir() + "\\data", machine.AppDir()};
    EXPECT_EQ(want, Listed(first, CORVEL_LIST_DIRECTORIES));

    ASSERT_TRUE(machine.UninstallQuietly());
    RunPendingRenames();
    machine.ExpectAsBefore();
}

TEST(NsisExample, AnInstallStoppedHalfwayRegistersExactlyWhatItHadInstalled) {
    NsisMachine machine(kAborted);
    machine.RecordBefore();
    EXPECT_EQ(2u, machine.Install());  // NSIS: the install was aborted

    const std::string app = machine.AppDir();
    EXPECT_TRUE(FileExists(app + "\\bin\\sample.exe"));
    EXPECT_FALSE(PathExists(app + "\\data"));
    const std::string uninstaller = machine.Uninstaller();
    ASSERT_TRUE(FileExists(uninstaller));
    EXPECT_EQ(std::vector<std::string>{app + "\\bin\\sample.exe"}, Listed(uninstaller, CORVEL_LIST_FILES));
    std::vector<std::string> want = {app + "\\bin", app};
    EXPECT_EQ(want, Listed(uninstaller, CORVEL_LIST_DIRECTORIES));
    RegistryValue step;
    ASSERT_TRUE(ReadValue(HKEY_CURRENT_USER, "Software\\Corvel NSIS Aborted", "Step", &step));
    EXPECT_STREQ("first", step.data.c_str());

    ASSERT_TRUE(machine.UninstallQuietly());
    RunPendingRenames();
    machine.ExpectAsBefore();
}

// The per-user variant: an x86-ansi installer, the per-user stub, the entry under HKCU.
TEST(NsisExample, PerUserAnsiInstallThenQuietUninstallLeaveTheMachineAsBefore) {
    NsisMachine machine(kUserSample);
    machine.RecordBefore();
    ASSERT_EQ(0u, machine.Install());
    const std::string uninstaller = machine.Uninstaller();
    EXPECT_EQ(UpperAscii(LocalAppData() + "\\Corvel NSIS Sample Uninstall.exe"), UpperAscii(uninstaller));
    EXPECT_TRUE(FileExists(machine.AppDir() + "\\data\\levels\\level1.dat"));
    EXPECT_TRUE(Listed(uninstaller, CORVEL_LIST_SHARED).empty());

    ASSERT_TRUE(machine.UninstallQuietly());
    EXPECT_FALSE(PathExists(machine.AppDir()));
    RunPendingRenames();
    machine.ExpectAsBefore();
}

TEST(NsisExample, AReinstallBeforeTheNextStartKeepsTheNewUninstaller) {
    NsisMachine machine(kSample);
    machine.RecordBefore();
    ASSERT_EQ(0u, machine.Install());
    const std::string first = machine.Uninstaller();
    ASSERT_TRUE(machine.UninstallQuietly());
    ASSERT_TRUE(IsPendingDeletion(first));

    // The old uninstaller's deletion at the next start would take a new one of the same name.
    ASSERT_EQ(0u, machine.Install());
    const std::string second = machine.Uninstaller();
    EXPECT_NE(UpperAscii(first), UpperAscii(second));
    EXPECT_EQ(0u, UpperAscii(second).find(UpperAscii(WindowsDir() + "\\Corvel NSIS Sample Uninstall "))) << second;
    EXPECT_FALSE(IsPendingDeletion(second));
    RunPendingRenames();
    ASSERT_TRUE(FileExists(second));
    // Installed again, the product keeps the uninstaller its entry names, now that the first
    // name is free: no second uninstaller stays behind.
    ASSERT_EQ(0u, machine.Install());
    EXPECT_EQ(second, machine.Uninstaller());

    ASSERT_TRUE(machine.UninstallQuietly());
    RunPendingRenames();
    machine.ExpectAsBefore();
}
