// The sample installer and the real uninstaller together under Wine: what an install writes,
// and that an uninstall brings the machine back to what it was before the install, sentinels
// included, in a windowed run answering Yes, in a silent run, after two installs, after a
// reinstall before the next start of Windows, and after an install that failed halfway.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/product.h"
#include "tests/support/sandbox.h"
#include "tests/support/scenario.h"
#include "tests/support/snapshot.h"
#include "tests/support/system_state.h"
#include "tools/driver/process.h"
#include "tools/driver/window_driver.h"
#include "tools/driver/windowed_run.h"
#include "tools/writer/corvel_writer.h"
#include "ui/resource_ids.h"

using namespace corvel_test;

namespace {

#define UNINSTALL_PARENT "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
const char kUninstallKey[] = UNINSTALL_PARENT "Corvel Sample";
const char kSetupCaption[] = "Corvel Sample Setup";

std::string SampleTree() { return WinePathOfUnix(CORVEL_SAMPLE_TREE_UNIX_DIR); }
// The class key that the x64 product's shared DLL writes in its DllRegisterServer and removes in
// its DllUnregisterServer (the 32-bit product's registration writes nothing), and a near miss.
const char kClassKey[] = "Software\\Classes\\CorvelSample.Common";
const char kClassKeyNearMiss[] = "Software\\Classes\\CorvelSample.Common2";
#ifdef _WIN64
constexpr bool kSharedDllRegisters = true;
#else
constexpr bool kSharedDllRegisters = false;
#endif

// Whether the key exists in the registry's 32-bit view (Wow6432Node for a 64-bit process).
bool KeyExistsIn32BitView(HKEY root, const char* path) {
    HKEY key;
    if (RegOpenKeyExA(root, path, 0, KEY_READ | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

std::string SharedDll() { return CommonFilesDir() + "\\Corvel\\corvel-common.dll"; }
std::string SystemFile() { return SystemDir() + "\\sample-ctl.dll"; }

// Everything the installer may touch outside the sandbox: files by name prefix in the Windows,
// system and common files directories (trees below them), the product's keys by name prefix with
// all they hold, and the SharedDLLs counts of the shared DLL and its near misses.
Places TakePlaces() {
    Places places;
    for (const std::string& name : NamesIn(WindowsDir(), "Corvel Sample")) AddFileTree(places, WindowsDir() + "\\" + name);
    for (const std::string& name : NamesIn(SystemDir(), "sample-ctl")) AddFileTree(places, SystemDir() + "\\" + name);
    for (const std::string& name : NamesIn(CommonFilesDir(), "Corvel")) AddFileTree(places, CommonFilesDir() + "\\" + name);
    // Keys by name, not by enumerating their parents, which other tests change meanwhile.
    for (const char* name : {"Corvel Sample", "Corvel Sample2"}) {
        AddKeyTree(places, HKEY_CURRENT_USER, std::string("Software\\") + name);
        AddKeyTree(places, HKEY_LOCAL_MACHINE, UNINSTALL_PARENT + std::string(name));
    }
    for (const char* name : {"Corvel Sample", "Corvel Sample Extra"})
        AddKeyTree(places, HKEY_LOCAL_MACHINE, std::string("Software\\") + name);
    for (const char* key : {kClassKey, kClassKeyNearMiss}) AddKeyTree(places, HKEY_LOCAL_MACHINE, key);
    // By name: other tests add and delete SharedDLLs values all the time, which would make an
    // enumeration of the key skip some.
    for (const std::string& name : {SharedDll(), SharedDll() + ".keep", CommonFilesDir() + "\\Corvel2\\corvel-common.dll"}) {
        RegistryValue value;
        if (ReadValue(HKEY_LOCAL_MACHINE, kSharedDllsKey, name, &value))
            places["value:SHAREDDLLS\\" + UpperAscii(name)] = std::to_string(value.type) + ":" + value.data;
    }
    return places;
}

const char kOriginalSystemFile[] = "the system's own control library, version 1";

// One machine for the sample product: the install directory in the sandbox (with blanks in its
// path), the system's own sample-ctl.dll, near misses of every place the installer touches, and
// what all of it looked like before the install.
class SampleMachine {
public:
    explicit SampleMachine(const std::string& appDirName = "Program Files\\Corvel Sample")
        : box_(), appDir_(box_.Path(appDirName)) {
        // What earlier tests left: none of the product's own places may be there now.
        RemoveTree(SystemFile());
        RemoveTree(CommonFilesDir() + "\\Corvel");
        DeleteSharedCount(SharedDll());
        for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) DeleteKeyTree(root, "Software\\Corvel Sample");
        DeleteKeyTree(HKEY_LOCAL_MACHINE, kUninstallKey);
        DeleteKeyTree(HKEY_LOCAL_MACHINE, kClassKey);

        EXPECT_TRUE(WriteFileBytes(SystemFile(), kOriginalSystemFile));
        EXPECT_TRUE(WriteFileBytes(box_.Path("Program Files\\readme.txt"), "beside the product"));
        EXPECT_TRUE(WriteFileBytes(box_.Path("Program Files\\Corvel Sample2\\keep.txt"), "a near miss"));
        EXPECT_TRUE(WriteFileBytes(box_.Path("Program Files\\Corvel Sampl.txt"), "a near miss"));
        EXPECT_TRUE(WriteFileBytes(WindowsDir() + "\\Corvel Sample Uninstall.txt", "a near miss"));
        EXPECT_TRUE(WriteFileBytes(SystemDir() + "\\sample-ctl.dll.orig", "a near miss"));
        EXPECT_TRUE(WriteFileBytes(CommonFilesDir() + "\\Corvel2\\corvel-common.dll", "a near miss"));
        EXPECT_TRUE(SetDwordValue(HKEY_CURRENT_USER, "Software\\Corvel Sample2", "Volume", 3));
        EXPECT_TRUE(SetStringValue(HKEY_LOCAL_MACHINE, "Software\\Corvel Sample Extra", "InstallDir", "C:\\x"));
        EXPECT_TRUE(SetStringValue(HKEY_LOCAL_MACHINE, std::string(kUninstallKey) + "2", "DisplayName", "Other"));
        EXPECT_TRUE(SetSharedCount(SharedDll() + ".keep", 3));
        EXPECT_TRUE(SetSharedCount(CommonFilesDir() + "\\Corvel2\\corvel-common.dll", 2));
        EXPECT_TRUE(SetStringValue(HKEY_LOCAL_MACHINE, kClassKeyNearMiss, "", "another class"));
    }
    ~SampleMachine() {
        RemoveTree(WindowsDir() + "\\Corvel Sample Uninstall.txt");
        RemoveTree(SystemDir() + "\\sample-ctl.dll.orig");
        RemoveTree(CommonFilesDir() + "\\Corvel2");
        DeleteKeyTree(HKEY_CURRENT_USER, "Software\\Corvel Sample2");
        DeleteKeyTree(HKEY_LOCAL_MACHINE, "Software\\Corvel Sample Extra");
        DeleteKeyTree(HKEY_LOCAL_MACHINE, std::string(kUninstallKey) + "2");
        DeleteKeyTree(HKEY_LOCAL_MACHINE, kClassKeyNearMiss);
        DeleteSharedCount(SharedDll() + ".keep");
        DeleteSharedCount(CommonFilesDir() + "\\Corvel2\\corvel-common.dll");
    }

    // Called once everything the test wants to find again is in place.
    void RecordBefore() {
        before_ = TakePlaces();
        sandboxBefore_ = TakeSnapshot(box_);
    }
    const Places& Before() const { return before_; }

    const std::string& AppDir() const { return appDir_; }
    const Sandbox& Box() const { return box_; }

    // Runs the installer to its end; its exit code, or 0xFFFFFFFF when it did not end.
    DWORD Install(const std::string& arguments = "/SILENT") {
        ChildProcess setup;
        if (!setup.Start(SampleTree() + "\\" CORVEL_SAMPLE_SETUP, arguments + " \"" + appDir_ + "\"")) return 0xFFFFFFFF;
        WatchedExit exit = WaitForExitWatchingWindows(setup, kExitTimeoutMs);
        return exit.exited ? exit.exitCode : 0xFFFFFFFF;
    }

    // The uninstaller that the product's entry names.
    std::string Uninstaller() const {
        RegistryValue value;
        if (!ReadValue(HKEY_LOCAL_MACHINE, kUninstallKey, "UninstallString", &value)) return "";
        std::string command = value.data.c_str();
        return command.size() > 2 && command[0] == '"' ? command.substr(1, command.find('"', 1) - 1) : command;
    }

    // Everything as before the install, but for what want changes.
    void ExpectAsBefore(const Places& want) const {
        EXPECT_EQ("", PlaceDifferences(want, TakePlaces()));
        EXPECT_EQ("", DifferencesOf(sandboxBefore_, TakeSnapshot(box_)));
    }
    void ExpectAsBefore() const { ExpectAsBefore(before_); }

private:
    Sandbox box_;
    std::string appDir_;
    Places before_;
    Snapshot sandboxBefore_;
};

DrivenRun UninstallWindowed(const std::string& uninstaller) {
    ChildProcess run;
    if (!run.Start(uninstaller, "")) return DrivenRun();
    Answers answers;
    answers.sharedFile = IDC_YES;
    answers.backups = IDYES;
    answers.openDetails = false;
    return DriveWindowedRun(run, answers);
}

WatchedExit UninstallSilently(const std::string& uninstaller) {
    ChildProcess run;
    run.Start(uninstaller, "/SILENT");
    return WaitForExitWatchingWindows(run, kExitTimeoutMs);
}

// "Restarts" Windows as far as files go: carries out the pending renames and deletions.
void RunPendingRenames() {
    ChildProcess boot;
    ASSERT_TRUE(boot.Start("C:\\windows\\system32\\wineboot.exe", "-r"));
    DWORD exitCode = 0;
    ASSERT_TRUE(boot.WaitForExit(60000, &exitCode));
}

std::string ProductFile(const char* name) { return ReadFileOrEmpty(SampleTree() + "\\product\\" + name); }

// The registered command (UninstallString or QuietUninstallString) started as a deployment tool
// starts it: the command line exactly as registered. Its exit code, 0xFFFFFFFF when it did not end.
DWORD RunRegistered(const char* valueName) {
    RegistryValue value;
    if (!ReadValue(HKEY_LOCAL_MACHINE, kUninstallKey, valueName, &value)) return 0xFFFFFFFF;
    std::string command = value.data.c_str();
    std::string path = command.substr(1, command.find('"', 1) - 1);
    ChildProcess run;
    if (!run.StartRaw(path, command)) return 0xFFFFFFFF;
    WatchedExit exit = WaitForExitWatchingWindows(run, kExitTimeoutMs);
    return exit.exited && exit.windowCaptions.empty() ? exit.exitCode : 0xFFFFFFFF;
}

// What the system's own list of installed programs (Wine's "uninstaller --list") prints.
std::string InstalledProgramsList(const Sandbox& box) {
    std::string out = box.Path("programs.txt");
    ChildProcess list;
    if (!list.StartRaw("C:\\windows\\system32\\cmd.exe", "cmd /c uninstaller --list > \"" + out + "\"")) return "";
    DWORD code = 0;
    if (!list.WaitForExit(kExitTimeoutMs, &code)) return "";
    std::string text = ReadFileOrEmpty(out);
    DeleteFileA(out.c_str());
    return text;
}

// The id of a running process started from a file of that name (letter case aside), 0 if none.
DWORD ProcessNamed(const std::string& exeName) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32 entry;
    entry.dwSize = sizeof entry;
    DWORD found = 0;
    for (BOOL more = Process32First(snapshot, &entry); more && !found; more = Process32Next(snapshot, &entry))
        if (lstrcmpiA(entry.szExeFile, exeName.c_str()) == 0) found = entry.th32ProcessID;
    CloseHandle(snapshot);
    return found;
}

}  // namespace

TEST(SampleInstaller, WindowedUninstallAnsweringYesBringsBackThePreInstallState) {
    SampleMachine machine;
    machine.RecordBefore();
    ASSERT_EQ(0u, machine.Install());

    // What the install leaves: the files, the shared count created at 1, the backup copy of the
    // system's own file, and the product's entry in the list of installed programs.
    const std::string app = machine.AppDir();
    EXPECT_EQ(ProductFile("sample.exe"), ReadFileOrEmpty(app + "\\sample.exe"));
    EXPECT_EQ(ProductFile("data\\levels\\level2.dat"), ReadFileOrEmpty(app + "\\data\\levels\\level2.dat"));
    EXPECT_EQ(ProductFile("sample-ctl.dll"), ReadFileOrEmpty(SystemFile()));
    EXPECT_EQ(kOriginalSystemFile, ReadFileOrEmpty(app + "\\backup\\sample-ctl.dll"));
    DWORD count = 0;
    EXPECT_TRUE(GetSharedCount(SharedDll(), &count));
    EXPECT_EQ(1u, count);
    // The x64 shared DLL registered itself in the 64-bit view; the uninstall's unregistration
    // removes that (the comparison with the state before the install, below).
    EXPECT_EQ(kSharedDllRegisters, KeyExists(HKEY_LOCAL_MACHINE, kClassKey));
    EXPECT_FALSE(KeyExistsIn32BitView(HKEY_LOCAL_MACHINE, kClassKey));
    std::string uninstaller = machine.Uninstaller();
    EXPECT_EQ(0u, UpperAscii(uninstaller).find(UpperAscii(WindowsDir() + "\\Corvel Sample Uninstall"))) << uninstaller;
    struct Expected {
        const char* name;
        DWORD type;
        std::string data;
    } values[] = {
        {"DisplayName", REG_SZ, "Corvel Sample"},
        {"DisplayVersion", REG_SZ, "1.1.0"},
        {"Publisher", REG_SZ, "Corvel"},
        {"DisplayIcon", REG_SZ, app + "\\sample.exe"},
        {"InstallLocation", REG_SZ, app},
        {"UninstallString", REG_SZ, "\"" + uninstaller + "\" /REBOOTOK"},
        {"QuietUninstallString", REG_SZ, "\"" + uninstaller + "\" /SILENT /MSICODES /RESTORE /REBOOTOK"},
        {"NoModify", REG_DWORD, std::string("\1\0\0\0", 4)},
        {"NoRepair", REG_DWORD, std::string("\1\0\0\0", 4)},
    };
    for (const Expected& v : values) {
        RegistryValue value;
        ASSERT_TRUE(ReadValue(HKEY_LOCAL_MACHINE, kUninstallKey, v.name, &value)) << v.name;
        EXPECT_EQ(v.type, value.type) << v.name;
        EXPECT_EQ(v.type == REG_SZ ? v.data + '\0' : v.data, value.data) << v.name;
    }
    RegistryValue size;
    ASSERT_TRUE(ReadValue(HKEY_LOCAL_MACHINE, kUninstallKey, "EstimatedSize", &size));
    EXPECT_EQ(static_cast<DWORD>(REG_DWORD), size.type);

    // The backup record carries the version and time of the file the install left in place.
    corvel_info* info = nullptr;
    char error[512];
    ASSERT_EQ(CORVEL_OK, corvel_info_read_uninstaller(&info, uninstaller.c_str(), error, sizeof error)) << error;
    EXPECT_TRUE(corvel_info_contains(info, CORVEL_LIST_BACKUPS, SystemFile().c_str()));
    corvel_info_free(info);

    DrivenRun run = UninstallWindowed(uninstaller);
    EXPECT_TRUE(DrivenToEnd(run, 1));
    EXPECT_EQ(1, run.sharedQuestions);
    EXPECT_EQ(1, run.backupQuestions);
    EXPECT_TRUE(IsPendingDeletion(uninstaller));
    machine.ExpectAsBefore();
}

TEST(SampleInstaller, SilentUninstallRemovesEverythingButLeavesTheInstalledSystemFile) {
    SampleMachine machine;
    machine.RecordBefore();
    ASSERT_EQ(0u, machine.Install());
    std::string uninstaller = machine.Uninstaller();
    EXPECT_TRUE(QuietlyExitedWith(UninstallSilently(uninstaller), 1));
    // A silent run restores no backup: it deletes the copy and leaves the installed file.
    Places want = machine.Before();
    want["file:" + UpperAscii(SystemFile())] = ProductFile("sample-ctl.dll");
    machine.ExpectAsBefore(want);
}

TEST(SampleInstaller, TwoInstallsOneUninstallerThatBringsBackTheStart) {
    SampleMachine machine;
    // Another product already uses the shared DLL.
    ASSERT_TRUE(WriteFileBytes(SharedDll(), "another product's copy"));
    ASSERT_TRUE(SetSharedCount(SharedDll(), 1));
    machine.RecordBefore();
    ASSERT_EQ(0u, machine.Install());
    std::string first = machine.Uninstaller();
    ASSERT_EQ(0u, machine.Install());
    EXPECT_EQ(first, machine.Uninstaller());

    // One more user of the DLL, not two; the first backup copy, the system's own file, kept.
    DWORD count = 0;
    EXPECT_TRUE(GetSharedCount(SharedDll(), &count));
    EXPECT_EQ(2u, count);
    EXPECT_EQ("another product's copy", ReadFileOrEmpty(SharedDll()));
    EXPECT_EQ(kOriginalSystemFile, ReadFileOrEmpty(machine.AppDir() + "\\backup\\sample-ctl.dll"));
    corvel_info* info = nullptr;
    char error[512];
    ASSERT_EQ(CORVEL_OK, corvel_info_read_uninstaller(&info, first.c_str(), error, sizeof error)) << error;
    EXPECT_EQ(1u, corvel_info_count(info, CORVEL_LIST_BACKUPS));
    EXPECT_EQ(1u, corvel_info_count(info, CORVEL_LIST_SHARED));
    EXPECT_EQ(4u, corvel_info_count(info, CORVEL_LIST_FILES));  // the system file has its backup instead
    corvel_info_free(info);

    DrivenRun run = UninstallWindowed(first);
    EXPECT_TRUE(DrivenToEnd(run, 1));
    EXPECT_EQ(0, run.sharedQuestions);  // the count only falls back to 1
    machine.ExpectAsBefore();
}

TEST(SampleInstaller, ReinstallBeforeTheNextStartKeepsTheNewUninstaller) {
    SampleMachine machine;
    machine.RecordBefore();
    ASSERT_EQ(0u, machine.Install());
    std::string first = machine.Uninstaller();
    EXPECT_TRUE(QuietlyExitedWith(UninstallSilently(first), 1));
    ASSERT_TRUE(IsPendingDeletion(first));

    ASSERT_EQ(0u, machine.Install());
    std::string second = machine.Uninstaller();
    EXPECT_NE(UpperAscii(first), UpperAscii(second));
    EXPECT_FALSE(IsPendingDeletion(second));
    RunPendingRenames();
    ASSERT_TRUE(FileExists(second));
    EXPECT_FALSE(FileExists(first));

    // The survivor is complete: it removes the reinstalled product.
    EXPECT_TRUE(QuietlyExitedWith(UninstallSilently(second), 1));
    Places want = machine.Before();
    want["file:" + UpperAscii(SystemFile())] = ProductFile("sample-ctl.dll");
    machine.ExpectAsBefore(want);
}

TEST(SampleInstaller, AnInstallThatFailsHalfwayLeavesThePreInstallState) {
    SampleMachine machine;
    machine.RecordBefore();
    // The system file is replaced after the product's files, the shared DLL and its count and the
    // backup copy: all of them must be undone.
    HeldOpenFile held(SystemFile());
    ASSERT_TRUE(held.IsHeld());

    // Windowed: a message names what failed.
    ChildProcess setup;
    ASSERT_TRUE(setup.Start(SampleTree() + "\\" CORVEL_SAMPLE_SETUP, "\"" + machine.AppDir() + "\""));
    HWND box = WaitForWindow(setup.Id(), kSetupCaption, kWindowTimeoutMs);
    ASSERT_TRUE(box);
    MessageBoxContent message = ReadMessageBox(box);
    EXPECT_NE(std::string::npos, message.text.find("Couldn't replace " + SystemFile())) << message.text;
    EXPECT_NE(std::string::npos, message.text.find("has been undone")) << message.text;
    ASSERT_TRUE(PressButton(box, IDOK));
    DWORD exitCode = 0;
    ASSERT_TRUE(setup.WaitForExit(kExitTimeoutMs, &exitCode));
    EXPECT_EQ(1u, exitCode);
    machine.ExpectAsBefore();

    // Silent: the exit code alone says it.
    EXPECT_EQ(1u, machine.Install("/SILENT"));
    machine.ExpectAsBefore();
}

TEST(SampleInstaller, AReinstallThatFailsLeavesTheFirstInstallAsItWas) {
    SampleMachine machine;
    ASSERT_EQ(0u, machine.Install());
    std::string uninstaller = machine.Uninstaller();
    std::string information = ReadFileOrEmpty(uninstaller);
    ASSERT_TRUE(WriteFileBytes(machine.AppDir() + "\\readme.txt", "the first install's file, changed by the user"));
    machine.RecordBefore();

    // The second install replaces the product's files and the system file, then cannot write the
    // product's key: every file goes back, and the first install's uninstaller stays as it was.
    {
        WriteRefusal refusal(HKEY_LOCAL_MACHINE, "Software\\Corvel Sample");
        ASSERT_TRUE(refusal.IsRefused());
        EXPECT_EQ(1u, machine.Install());
    }
    machine.ExpectAsBefore();
    EXPECT_EQ(information, ReadFileOrEmpty(uninstaller));
    DWORD count = 0;
    EXPECT_TRUE(GetSharedCount(SharedDll(), &count));
    EXPECT_EQ(1u, count);

    EXPECT_TRUE(QuietlyExitedWith(UninstallSilently(uninstaller), 1));
}

TEST(SampleInstaller, ANameThatWininitWillDeleteIsNotTaken) {
    SampleMachine machine;
    machine.RecordBefore();
    // The name the installer would take now, listed for deletion the way the Windows 95 family
    // lists it: a NUL= line of wininit.ini's [Rename] section.
    std::string free;
    for (int n = 1; n < 99 && free.empty(); ++n) {
        std::string candidate = WindowsDir() + "\\Corvel Sample Uninstall" + (n == 1 ? "" : " " + std::to_string(n)) + ".exe";
        if (!FileExists(candidate) && !IsPendingDeletion(candidate)) free = candidate;
    }
    ASSERT_FALSE(free.empty());
    std::string wininit = WininitPath(), before;
    bool existed = ReadFileBytes(wininit, &before);
    ASSERT_TRUE(WriteFileBytes(wininit, before + "\r\n[rename]\r\nNUL=" + free + "\r\n"));
    DWORD installed = machine.Install();
    std::string uninstaller = machine.Uninstaller();
    if (existed) EXPECT_TRUE(WriteFileBytes(wininit, before));
    else EXPECT_TRUE(DeleteFileA(wininit.c_str()));
    ASSERT_EQ(0u, installed);
    EXPECT_NE(UpperAscii(free), UpperAscii(uninstaller));
    EXPECT_TRUE(FileExists(uninstaller));

    EXPECT_TRUE(QuietlyExitedWith(UninstallSilently(uninstaller), 1));
    Places want = machine.Before();
    want["file:" + UpperAscii(SystemFile())] = ProductFile("sample-ctl.dll");
    machine.ExpectAsBefore(want);
}

// The system's list of installed programs shows the product; its Remove starts the registered
// UninstallString (windowed, and it returns at once, so it proves the entry, not the code), the
// windows are answered, and afterwards the list no longer shows the product.
TEST(SampleInstaller, TheSystemsListShowsTheProductAndItsRemoveUninstallsIt) {
    SampleMachine machine;
    machine.RecordBefore();
    ASSERT_EQ(0u, machine.Install());
    std::string uninstaller = machine.Uninstaller();
    EXPECT_NE(std::string::npos, InstalledProgramsList(machine.Box()).find("Corvel Sample|||Corvel Sample"));

    ChildProcess remove;
    ASSERT_TRUE(remove.StartRaw("C:\\windows\\system32\\uninstaller.exe", "uninstaller --remove \"Corvel Sample\""));
    DWORD id = 0;
    std::string name = uninstaller.substr(uninstaller.rfind('\\') + 1);
    ASSERT_TRUE(WaitUntil([&] { return (id = ProcessNamed(name)) != 0; }, kWindowTimeoutMs)) << name << " never started";
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, id);
    ASSERT_TRUE(process);
    Answers answers;
    answers.sharedFile = IDC_YES;
    answers.backups = IDYES;
    answers.openDetails = false;
    DrivenRun run = DriveWindowedProcess(id, process, answers);
    CloseHandle(process);
    EXPECT_TRUE(DrivenToEnd(run, 1));
    EXPECT_EQ(std::string::npos, InstalledProgramsList(machine.Box()).find("Corvel Sample|||Corvel Sample"));
    machine.ExpectAsBefore();
}

// The registered QuietUninstallString as a deployment tool starts it, row by row: another
// uninstaller runs (1618, nothing removed); a product file is in use (3010, it goes at the
// restart); a reinstall while it waits refuses and changes nothing; after the restart the
// machine is as before, and a clean install and uninstall end with 0.
TEST(SampleInstaller, QuietUninstallStringGivesTheCodesDeploymentToolsRead) {
    SampleMachine machine;
    machine.RecordBefore();
    ASSERT_EQ(0u, machine.Install());
    {
        HANDLE mutex = CreateMutexA(nullptr, TRUE, "kexo_Corvel Sample_mutex");
        ASSERT_TRUE(mutex);
        EXPECT_EQ(1618u, RunRegistered("QuietUninstallString"));
        CloseHandle(mutex);
        EXPECT_TRUE(FileExists(machine.AppDir() + "\\sample.exe"));
    }
    {
        HeldOpenFile holder(machine.AppDir() + "\\sample.exe");
        ASSERT_TRUE(holder.IsHeld());
        EXPECT_EQ(3010u, RunRegistered("QuietUninstallString"));
    }
    EXPECT_TRUE(IsPendingDeletion(machine.AppDir() + "\\sample.exe"));
    EXPECT_TRUE(IsPendingDeletion(machine.AppDir()));
    Places waiting = TakePlaces();
    Snapshot sandboxWaiting = TakeSnapshot(machine.Box());
    EXPECT_EQ(1u, machine.Install());
    EXPECT_EQ("", PlaceDifferences(waiting, TakePlaces()));
    EXPECT_EQ("", DifferencesOf(sandboxWaiting, TakeSnapshot(machine.Box())));

    RunPendingRenames();
    // With /RESTORE the saved system file is back, as after a windowed run answered Yes.
    machine.ExpectAsBefore();
    ASSERT_EQ(0u, machine.Install());
    EXPECT_EQ(0u, RunRegistered("QuietUninstallString"));
}

// A per-user install: the per-user stub, the entry under HKEY_CURRENT_USER, the product and its
// uninstaller in the user's own directory, no shared count and no system file. The system's
// list shows it; its quiet uninstall leaves exactly the uninstaller and the directory holding it.
TEST(SampleInstaller, PerUserInstallAndItsUninstallLeaveOnlyTheUninstallerAndItsDirectory) {
    SampleMachine machine;
    machine.RecordBefore();
    DeleteKeyTree(HKEY_CURRENT_USER, kUninstallKey);
    ASSERT_EQ(0u, machine.Install("/SILENT /USER"));
    const std::string app = machine.AppDir();
    EXPECT_EQ(ProductFile("sample.exe"), ReadFileOrEmpty(app + "\\sample.exe"));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
    EXPECT_EQ(kOriginalSystemFile, ReadFileOrEmpty(SystemFile())) << "a per-user install replaces no system file";
    DWORD count = 0;
    EXPECT_FALSE(GetSharedCount(SharedDll(), &count)) << "nor counts a shared file";

    RegistryValue value;
    ASSERT_TRUE(ReadValue(HKEY_CURRENT_USER, kUninstallKey, "UninstallString", &value));
    std::string command = value.data.c_str();
    std::string uninstaller = command.substr(1, command.find('"', 1) - 1);
    EXPECT_EQ(UpperAscii(app + "\\Corvel Sample Uninstall.exe"), UpperAscii(uninstaller));
    // The per-user stub runs as its caller: its manifest asks for no administrator.
    EXPECT_NE(std::string::npos, ReadFileOrEmpty(uninstaller).find("requestedExecutionLevel level=\"asInvoker\""))
        << "not the per-user stub";
    EXPECT_NE(std::string::npos, InstalledProgramsList(machine.Box()).find("Corvel Sample|||Corvel Sample"));

    ASSERT_TRUE(ReadValue(HKEY_CURRENT_USER, kUninstallKey, "QuietUninstallString", &value));
    command = value.data.c_str();
    ChildProcess run;
    ASSERT_TRUE(run.StartRaw(uninstaller, command));
    EXPECT_TRUE(QuietlyExitedWith(WaitForExitWatchingWindows(run, kExitTimeoutMs), 0));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kUninstallKey));
    EXPECT_EQ(std::string::npos, InstalledProgramsList(machine.Box()).find("Corvel Sample|||Corvel Sample"));
    EXPECT_EQ(std::vector<std::string>{"Corvel Sample Uninstall.exe"}, NamesIn(app, ""));
    EXPECT_EQ("", PlaceDifferences(machine.Before(), TakePlaces()));
}

// Without a directory a per-user install goes to the user's local programs folder, making the
// folders above it as needed; none of them is listed, so the uninstall ends with 0.
TEST(SampleInstaller, PerUserInstallGoesIntoTheUsersProgramsFolder) {
    SampleMachine machine;
    DeleteKeyTree(HKEY_CURRENT_USER, kUninstallKey);
    char local[MAX_PATH] = {};
    ASSERT_NE(0u, GetEnvironmentVariableA("LOCALAPPDATA", local, MAX_PATH));
    const std::string programs = std::string(local) + "\\Programs";
    const std::string app = programs + "\\Corvel Sample";
    bool programsExisted = DirectoryExists(programs);
    RemoveTree(app);
    ChildProcess setup;
    ASSERT_TRUE(setup.Start(SampleTree() + "\\" CORVEL_SAMPLE_SETUP, "/SILENT /USER"));
    EXPECT_TRUE(QuietlyExitedWith(WaitForExitWatchingWindows(setup, kExitTimeoutMs), 0));
    RegistryValue value;
    ASSERT_TRUE(ReadValue(HKEY_CURRENT_USER, kUninstallKey, "InstallLocation", &value));
    EXPECT_EQ(UpperAscii(app), UpperAscii(value.data.c_str()));
    ASSERT_TRUE(ReadValue(HKEY_CURRENT_USER, kUninstallKey, "QuietUninstallString", &value));
    std::string command = value.data.c_str();
    ChildProcess run;
    ASSERT_TRUE(run.StartRaw(command.substr(1, command.find('"', 1) - 1), command));
    EXPECT_TRUE(QuietlyExitedWith(WaitForExitWatchingWindows(run, kExitTimeoutMs), 0));
    EXPECT_EQ(std::vector<std::string>{"Corvel Sample Uninstall.exe"}, NamesIn(app, ""));
    RemoveTree(programsExisted ? app : programs);
}

#ifdef _WIN64
// setup64.exe into a directory named in Greek, Cyrillic, Chinese and with a character beyond the
// Basic Multilingual Plane, beside a near miss of the same name: the 64-bit stub's payload lists
// it in UTF-8, which the stub reads in the code page its manifest asks for, and the silent
// uninstall removes exactly it.
TEST(SampleInstaller, Setup64InstallsIntoADirectoryNamedInSeveralScripts) {
    ASSERT_EQ(static_cast<UINT>(CP_UTF8), GetACP()) << "the test's manifest makes its ANSI calls take UTF-8";
    const std::string name = "Corvel \xCE\x94\xCE\xBF\xCE\xBA\xCE\xB9\xCE\xBC\xCE\xAE \xD0\x9F\xD1\x80\xD0\xBE\xD0\xB1\xD0\xB0 "
                             "\xE6\xA0\xB7\xE5\x93\x81 \xF0\x9F\x93\xA6";
    SampleMachine machine("Program Files\\" + name);
    ASSERT_TRUE(WriteFileBytes(machine.Box().Path("Program Files\\" + name + "2\\keep.txt"), "a near miss"));
    machine.RecordBefore();
    ASSERT_EQ(0u, machine.Install());
    const std::string app = machine.AppDir();
    EXPECT_EQ(ProductFile("sample.exe"), ReadFileOrEmpty(app + "\\sample.exe"));
    EXPECT_EQ(ProductFile("data\\levels\\level2.dat"), ReadFileOrEmpty(app + "\\data\\levels\\level2.dat"));
    RegistryValue value;
    ASSERT_TRUE(ReadValue(HKEY_LOCAL_MACHINE, kUninstallKey, "InstallLocation", &value));
    EXPECT_EQ(app + '\0', value.data);

    std::string uninstaller = machine.Uninstaller();
    corvel_info* info = nullptr;
    char error[512];
    ASSERT_EQ(CORVEL_OK, corvel_info_read_uninstaller(&info, uninstaller.c_str(), error, sizeof error)) << error;
    EXPECT_TRUE(corvel_info_contains(info, CORVEL_LIST_FILES, (app + "\\sample.exe").c_str()));
    EXPECT_TRUE(corvel_info_contains(info, CORVEL_LIST_DIRECTORIES, app.c_str()));
    corvel_info_free(info);

    EXPECT_TRUE(QuietlyExitedWith(UninstallSilently(uninstaller), 1));
    Places want = machine.Before();
    want["file:" + UpperAscii(SystemFile())] = ProductFile("sample-ctl.dll");
    machine.ExpectAsBefore(want);
}
#endif
