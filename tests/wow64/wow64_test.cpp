// The 32-bit uninstaller on 64-bit Windows: it sees the registry's 32-bit view (HKLM\Software is
// Wow6432Node) and SysWOW64 as its system directory, as the 32-bit installer that recorded the
// product did. What that installer recorded is exactly what goes: the same names in the 64-bit
// view and in the 64-bit system directory stay. Only a 64-bit prefix can show it; in a 32-bit
// one the test reports itself skipped.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "tests/support/fixture_files.h"
#include "tests/support/scenario.h"

namespace corvel_test {
namespace {

constexpr REGSAM kView64 = 0x0100;  // KEY_WOW64_64KEY
constexpr REGSAM kView32 = 0x0200;  // KEY_WOW64_32KEY
const char kSharedDlls[] = "Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";

bool RunsUnderWow64() {
    typedef BOOL(WINAPI * IsWow64Entry)(HANDLE, PBOOL);
    IsWow64Entry isWow64 = reinterpret_cast<IsWow64Entry>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "IsWow64Process")));
    BOOL wow64 = FALSE;
    return isWow64 && isWow64(GetCurrentProcess(), &wow64) && wow64;
}

bool SetValue64(const std::string& keyPath, const std::string& name, DWORD value, bool view64) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr, 0, KEY_WRITE | (view64 ? kView64 : kView32), nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return false;
    bool set = RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) == ERROR_SUCCESS;
    RegCloseKey(key);
    return set;
}

// Whether the value (or with an empty name, the key) stands in the given view.
bool StandsInView(const std::string& keyPath, const std::string& name, bool view64) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_READ | (view64 ? kView64 : kView32), &key) != ERROR_SUCCESS)
        return false;
    bool stands = name.empty() || RegQueryValueExA(key, name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(key);
    return stands;
}

// HKLM\Software\CorvelWow\<box>\product with its value v, each of the two levels of our own for
// deletion, as both installers record them: the same names stand in the other view.
void ListProductKey(Scenario& s) {
    std::vector<RegistryKeyEntry>& software = s.Contents().roots[kLocalMachine].subkeys;
    software.push_back(RegistryKeyEntry{0, "Software", {}, {}});
    software.back().subkeys.push_back(RegistryKeyEntry{0, "CorvelWow", {}, {}});
    RegistryKeyEntry& wow = software.back().subkeys.back();
    wow.subkeys.push_back(RegistryKeyEntry{1, s.Box().Name(), {}, {}});
    wow.subkeys.back().subkeys.push_back(RegistryKeyEntry{1, "product", {RegistryValueEntry{"v", 1}}, {}});
}

void DeleteTree64(const std::string& keyPath) {
    // Deepest first: the test's keys are at most two levels below the path given.
    for (bool view64 : {false, true}) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_ALL_ACCESS | (view64 ? kView64 : kView32), &key) != ERROR_SUCCESS)
            continue;
        typedef LONG(WINAPI * DeleteKeyExEntry)(HKEY, LPCSTR, REGSAM, DWORD);
        DeleteKeyExEntry deleteKeyEx = reinterpret_cast<DeleteKeyExEntry>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("advapi32.dll"), "RegDeleteKeyExA")));
        std::string relative = keyPath.substr(strlen("Software\\"));
        if (deleteKeyEx) {
            deleteKeyEx(key, (relative + "\\product").c_str(), view64 ? kView64 : 0x0200, 0);
            deleteKeyEx(key, relative.c_str(), view64 ? kView64 : 0x0200, 0);
        }
        RegCloseKey(key);
    }
}

TEST(Wow64, WhatA32BitInstallerRecordedIsExactlyWhatGoes) {
    if (!RunsUnderWow64()) GTEST_SKIP() << "a 32-bit prefix has no 64-bit view to tell apart";
    Scenario s;
    char systemDirectory[MAX_PATH] = {};
    ASSERT_GT(GetSystemDirectoryA(systemDirectory, MAX_PATH), 0u);
    const std::string name = "corvel-wow-" + s.Box().Name().substr(0, 40);
    // As the 32-bit installer wrote them: the system directory's path as it reports it, and the
    // keys as it names them.
    const std::string file = std::string(systemDirectory) + "\\" + name + ".txt";
    const std::string shared = std::string(systemDirectory) + "\\" + name + ".dll";
    const std::string keyPath = "Software\\CorvelWow\\" + s.Box().Name();
    // Their 64-bit namesakes, which the uninstaller must not see.
    char windows[MAX_PATH] = {};
    ASSERT_GT(GetWindowsDirectoryA(windows, MAX_PATH), 0u);
    const std::string native = std::string(windows) + "\\sysnative\\";
    const std::string wow64 = std::string(windows) + "\\SysWOW64\\";

    for (const std::string& path : {file, shared}) ASSERT_TRUE(WriteFileBytes(path, "32"));
    for (const std::string& leaf : {name + ".txt", name + ".dll"}) {
        ASSERT_TRUE(FileExists(wow64 + leaf)) << "the 32-bit system directory is " << systemDirectory;
        ASSERT_FALSE(FileExists(native + leaf));
        ASSERT_TRUE(WriteFileBytes(native + leaf, "64"));
    }
    ASSERT_TRUE(SetValue64(keyPath + "\\product", "v", 1, false));
    ASSERT_TRUE(SetValue64(keyPath + "\\product", "v", 1, true));
    ASSERT_TRUE(SetValue64(kSharedDlls, shared, 1, false));
    ASSERT_TRUE(SetValue64(kSharedDlls, shared, 1, true));
    ASSERT_TRUE(StandsInView("Software\\Wow6432Node\\CorvelWow\\" + s.Box().Name() + "\\product", "v", true))
        << "the 32-bit view is not Wow6432Node";

    s.Contents().files = {file};
    s.Contents().sharedFiles = {shared};
    ListProductKey(s);
    ASSERT_TRUE(s.Install());

    EXPECT_TRUE(QuietlyExitedWith(s.RunSilently(), 1));
    // Gone from the 32-bit views.
    EXPECT_FALSE(FileExists(wow64 + name + ".txt"));
    EXPECT_FALSE(FileExists(wow64 + name + ".dll"));
    EXPECT_FALSE(StandsInView(keyPath, "", false));
    EXPECT_FALSE(StandsInView(kSharedDlls, shared, false));
    // Untouched in the 64-bit ones.
    EXPECT_EQ("64", ReadFileOrEmpty(native + name + ".txt"));
    EXPECT_EQ("64", ReadFileOrEmpty(native + name + ".dll"));
    EXPECT_TRUE(StandsInView(keyPath + "\\product", "v", true));
    EXPECT_TRUE(StandsInView(kSharedDlls, shared, true));
    s.ExpectSentinelsUnchanged();

    for (const std::string& leaf : {name + ".txt", name + ".dll"}) DeleteFileA((native + leaf).c_str());
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSharedDlls, 0, KEY_SET_VALUE | kView64, &key) == ERROR_SUCCESS) {
        RegDeleteValueA(key, shared.c_str());
        RegCloseKey(key);
    }
    DeleteTree64(keyPath);
}

DWORD CountInView(const std::string& path, bool view64) {
    HKEY key = nullptr;
    DWORD count = 0, size = sizeof count;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSharedDlls, 0, KEY_READ | (view64 ? kView64 : kView32), &key) != ERROR_SUCCESS) return 0;
    if (RegQueryValueExA(key, path.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&count), &size) != ERROR_SUCCESS) count = 0;
    RegCloseKey(key);
    return count;
}

// The 64-bit uninstaller sees what a 64-bit installer recorded: HKLM\Software in the 64-bit view,
// the real System32, the 64-bit SharedDLLs counts, and it loads the 64-bit shared DLL whose count
// reaches 0 to unregister it. The same names in Wow6432Node, SysWOW64 and the 32-bit counts stay.
TEST(Wow64, WhatA64BitInstallerRecordedIsExactlyWhatGoes) {
    if (sizeof(void*) != 8) GTEST_SKIP() << "the 64-bit stubs' case, run by the 64-bit build";
    Scenario s;
    char systemDirectory[MAX_PATH] = {}, windows[MAX_PATH] = {};
    ASSERT_GT(GetSystemDirectoryA(systemDirectory, MAX_PATH), 0u);
    ASSERT_GT(GetWindowsDirectoryA(windows, MAX_PATH), 0u);
    const std::string name = "corvel-x64-" + s.Box().Name().substr(0, 40);
    const std::string system = std::string(systemDirectory) + "\\";
    const std::string wow64 = std::string(windows) + "\\SysWOW64\\";
    ASSERT_NE(0, lstrcmpiA(system.c_str(), wow64.c_str())) << "a 64-bit process's system directory is System32";
    const std::string file = system + name + ".txt";
    const std::string counted = system + name + "-counted.dll";      // count 2: lowered to 1, kept
    const std::string unregistered = system + name + "-last.dll";   // count 1: unregistered, removed
    const std::string keyPath = "Software\\CorvelWow\\" + s.Box().Name();

    ASSERT_TRUE(WriteFileBytes(file, "64"));
    ASSERT_TRUE(WriteFileBytes(counted, "64"));
    ASSERT_TRUE(CopyFixture("trace_unregister.dll", unregistered));
    // The 32-bit namesakes, which the uninstaller must not see.
    for (const std::string& leaf : {name + ".txt", name + "-counted.dll", name + "-last.dll"}) {
        ASSERT_FALSE(FileExists(wow64 + leaf));
        ASSERT_TRUE(WriteFileBytes(wow64 + leaf, "32"));
    }
    for (bool view64 : {true, false}) {
        ASSERT_TRUE(SetValue64(keyPath + "\\product", "v", 1, view64));
        ASSERT_TRUE(SetValue64(kSharedDlls, counted, 2, view64));
        ASSERT_TRUE(SetValue64(kSharedDlls, unregistered, 1, view64));
    }
    ASSERT_TRUE(StandsInView("Software\\Wow6432Node\\CorvelWow\\" + s.Box().Name() + "\\product", "v", true))
        << "the 32-bit view is not Wow6432Node";

    s.Contents().files = {file};
    s.Contents().sharedFiles = {counted, unregistered};
    ListProductKey(s);
    ASSERT_TRUE(s.Install());

    EXPECT_TRUE(QuietlyExitedWith(s.RunSilently(), 1));
    // Gone from, or lowered in, the 64-bit views.
    EXPECT_FALSE(FileExists(file));
    EXPECT_FALSE(FileExists(unregistered));
    EXPECT_EQ("64", ReadFileOrEmpty(counted));
    EXPECT_FALSE(StandsInView(keyPath, "", true));
    EXPECT_EQ(1u, CountInView(counted, true));
    EXPECT_EQ(0u, CountInView(unregistered, true));
    // The 64-bit DLL was loaded and its DllUnregisterServer ran.
    EXPECT_NE(std::string::npos, ReadFileOrEmpty(TracePathFor(unregistered)).find("unregistered"));
    // Untouched in the 32-bit ones.
    for (const std::string& leaf : {name + ".txt", name + "-counted.dll", name + "-last.dll"})
        EXPECT_EQ("32", ReadFileOrEmpty(wow64 + leaf)) << leaf;
    EXPECT_TRUE(StandsInView(keyPath + "\\product", "v", false));
    EXPECT_EQ(2u, CountInView(counted, false));
    EXPECT_EQ(1u, CountInView(unregistered, false));
    s.ExpectSentinelsUnchanged();

    for (const std::string& leaf : {name + ".txt", name + "-counted.dll", name + "-last.dll"}) {
        DeleteFileA((wow64 + leaf).c_str());
        DeleteFileA((system + leaf).c_str());
    }
    DeleteFileA(TracePathFor(unregistered).c_str());
    for (bool view64 : {true, false}) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSharedDlls, 0, KEY_SET_VALUE | (view64 ? kView64 : kView32), &key) == ERROR_SUCCESS) {
            RegDeleteValueA(key, counted.c_str());
            RegDeleteValueA(key, unregistered.c_str());
            RegCloseKey(key);
        }
    }
    DeleteTree64(keyPath);
}

}  // namespace
}  // namespace corvel_test
