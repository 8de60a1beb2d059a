// Under load: a product of 50 000 files in 2 500 directories, with files held open, read-only
// files, a chain of directories nested until the paths come near 260 bytes, names with every
// byte from 0x80 to 0xFF, and unlisted files among the listed ones. The tree is made on the
// Linux side of the bed (from inside Wine it would take minutes) and listed there before and
// after the run: the run may remove exactly the listed files it can and the listed directories
// that are empty by their turn, and the Details text must name every one that stayed.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/product.h"
#include "tests/support/sandbox.h"
#include "tests/support/sentinel.h"
#include "tests/support/snapshot.h"
#include "tests/support/unix_side.h"
#include "tools/driver/windowed_run.h"

namespace corvel_test {
namespace {

constexpr int kTopDirectories = 50;
constexpr int kLeafDirectories = 50;  // in each top directory
constexpr int kFilesPerLeaf = 20;
constexpr int kLockEvery = 100;       // every 100th file is held open
constexpr int kReadOnlyEvery = 97;
constexpr int kStrayEvery = 7;        // every 7th leaf directory also holds an unlisted file
constexpr int kKeys = 200;
// The run takes about 30 s alone and several times that on a small machine running the whole suite.
constexpr DWORD kRunTimeoutMs = 400000;

std::string Byte(int value) { return std::string(1, static_cast<char>(value)); }

std::string Number(int value, int width) {
    std::string text = std::to_string(value);
    return std::string(width > static_cast<int>(text.size()) ? width - text.size() : 0, '0') + text;
}

// The product in both spellings: Windows paths (ANSI, for the script and the Details text) and
// paths relative to the sandbox on the Linux side (UTF-8, for the listings).
struct LoadProduct {
    ScriptContents contents;
    std::vector<std::string> locked;             // Windows paths, in list order
    std::vector<std::string> readOnly;
    std::vector<std::string> strays;             // unlisted files inside listed directories
    std::vector<std::string> directoriesToMake;  // Windows paths
    size_t longestPath = 0;
};

LoadProduct Compose(const Sandbox& box) {
    LoadProduct p;
    p.contents.productName = box.ProductName();
    std::string root = box.Path("p");
    int fileIndex = 0;
    for (int top = 0; top < kTopDirectories; ++top) {
        // Directory names carry high bytes too: 0x80, 0x82, ... 0xE2.
        std::string topDirectory = root + "\\a" + Number(top, 2) + Byte(0x80 + 2 * top);
        for (int leaf = 0; leaf < kLeafDirectories; ++leaf) {
            std::string leafDirectory = topDirectory + "\\b" + Number(leaf, 2);
            p.directoriesToMake.push_back(leafDirectory);
            for (int f = 0; f < kFilesPerLeaf; ++f, ++fileIndex) {
                // Every third name holds a high byte; over the product every value from 0x80 to 0xFF.
                std::string name = "f" + Number(f, 2) + (fileIndex % 3 == 0 ? "-" + Byte(0x80 + fileIndex / 3 % 128) : "") + ".dat";
                std::string path = leafDirectory + "\\" + name;
                p.contents.files.push_back(path);
                if (fileIndex % kLockEvery == 0) p.locked.push_back(path);
                // Not both: clearing the attribute of a held file would change what stays.
                if (fileIndex % kReadOnlyEvery == 0 && fileIndex % kLockEvery != 0) p.readOnly.push_back(path);
            }
            if ((top * kLeafDirectories + leaf) % kStrayEvery == 0) p.strays.push_back(leafDirectory + "\\unlisted " + Byte(0xE9) + ".keep");
            p.contents.directories.push_back(leafDirectory);
        }
        p.contents.directories.push_back(topDirectory);
    }
    // A chain of directories nested until a path comes near 260 bytes, with files at its deepest
    // levels whose paths are 250 to 259 bytes long; listed deepest first.
    std::string chain = root + "\\deep";
    std::vector<std::string> chainDirectories = {chain};
    for (int level = 0; chain.size() + 3 < 240; ++level) {
        chain += "\\n" + Byte(0xC0 + level % 64);
        chainDirectories.push_back(chain);
    }
    p.directoriesToMake.push_back(chain);
    for (size_t length = 250; length < 260; ++length) {
        std::string name = "L" + std::string(length - chain.size() - 6, Byte(0xF6)[0]) + ".txt";
        std::string path = chain + "\\" + name;
        p.contents.files.push_back(path);
        p.longestPath = std::max(p.longestPath, path.size());
    }
    p.locked.push_back(p.contents.files.back());
    for (size_t i = chainDirectories.size(); i-- > 0;) p.contents.directories.push_back(chainDirectories[i]);
    p.contents.directories.push_back(root);

    // HKCU\<test key>\Load: kKeys flagged keys, and Stays, whose unlisted subkey keeps it and so Load.
    RegistryKeyEntry load{1, "Load", {}, {}};
    for (int i = 0; i < kKeys; ++i) load.subkeys.push_back(RegistryKeyEntry{1, "k" + Number(i, 3), {{"Data", 1}}, {}});
    load.subkeys.push_back(RegistryKeyEntry{1, "Stays", {}, {}});
    std::string testKeyName = box.TestKey().substr(box.TestKey().rfind('\\') + 1);
    RegistryKeyEntry testKey{0, testKeyName, {}, {load}};
    p.contents.roots[kCurrentUser].subkeys = {RegistryKeyEntry{0, "Software", {}, {RegistryKeyEntry{0, "CorvelTest", {}, {testKey}}}}};
    return p;
}

// A path relative to the sandbox, as the listing on the Linux side spells it.
std::string UnixRelative(const Sandbox& box, const std::string& windowsPath) {
    std::string relative = windowsPath.substr(box.Root().size() + 1);
    int wideLength = MultiByteToWideChar(CP_ACP, 0, relative.data(), static_cast<int>(relative.size()), nullptr, 0);
    std::wstring wide(wideLength, L'\0');
    MultiByteToWideChar(CP_ACP, 0, relative.data(), static_cast<int>(relative.size()), &wide[0], wideLength);
    int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
    std::string utf8(length, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, &utf8[0], length, nullptr, nullptr);
    std::replace(utf8.begin(), utf8.end(), '\\', '/');
    return utf8;
}

std::string NulSeparated(const Sandbox& box, const std::vector<std::string>& paths) {
    std::string out;
    for (const std::string& path : paths) out += UnixRelative(box, path) + '\0';
    return out;
}

// Every entry below the sandbox: relative path -> "type mode size".
typedef std::map<std::string, std::string> Listing;

bool ListSandbox(const Sandbox& box, Listing* listing) {
    std::string file = box.Path("listing.bin");
    DeleteFileA(file.c_str());
    std::string unixRoot = UnixPathOf(box.Root());
    if (!RunUnixShell("cd '" + unixRoot + "' && find . -mindepth 1 ! -name listing.bin -printf '%y %m %s %P\\0' > '" +
                          UnixPathOf(file) + "'",
                      kRunTimeoutMs))
        return false;
    std::string bytes;
    if (!ReadFileBytes(file, &bytes)) return false;
    DeleteFileA(file.c_str());
    listing->clear();
    for (size_t at = 0; at < bytes.size();) {
        size_t end = bytes.find('\0', at);
        std::string entry = bytes.substr(at, end - at);
        size_t third = entry.find(' ', entry.find(' ', 2) + 1);
        (*listing)[entry.substr(third + 1)] = entry.substr(0, third);
        at = end + 1;
    }
    return true;
}

bool HasEntriesBelow(const Listing& listing, const std::string& directory) {
    auto next = listing.upper_bound(directory + "/");
    return next != listing.end() && next->first.compare(0, directory.size() + 1, directory + "/") == 0;
}

}  // namespace

TEST(UnderLoad, FiftyThousandFilesOnlyListedOnesGoAndDetailsNamesEveryFailure) {
    ASSERT_NE("", UnixDriveC()) << "WINEPREFIX is not set";
    // Measured: Wine 8.0's 64-bit gdi32 faults in its OpenType positioning
    // (GPOS_apply_MarkToLigature) while the Details edit control lays these names out, and the
    // 64-bit stub ends there; the 32-bit build runs the case.
    if (sizeof(void*) == 8) GTEST_SKIP() << "Wine's 64-bit text layout faults on this product's names";
    // What an earlier run left goes from the Linux side first: the sandbox would take long.
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    ASSERT_TRUE(RunUnixShell("rm -rf '" + UnixPathOf("C:\\corvel-tests\\" + name) + "'", kRunTimeoutMs));
    Sandbox box(name);
    LoadProduct product = Compose(box);
    ASSERT_EQ(static_cast<size_t>(kTopDirectories * kLeafDirectories * kFilesPerLeaf + 10), product.contents.files.size());
    ASSERT_EQ(259u, product.longestPath);

    // The tree, made on the Linux side from NUL-separated lists.
    std::string lists = box.Path("lists");
    ASSERT_TRUE(WriteFileBytes(lists + "\\directories", NulSeparated(box, product.directoriesToMake)));
    ASSERT_TRUE(WriteFileBytes(lists + "\\files", NulSeparated(box, product.contents.files)));
    ASSERT_TRUE(WriteFileBytes(lists + "\\strays", NulSeparated(box, product.strays)));
    ASSERT_TRUE(WriteFileBytes(lists + "\\read-only", NulSeparated(box, product.readOnly)));
    std::string unixLists = UnixPathOf(lists);
    ASSERT_TRUE(RunUnixShell("cd '" + UnixPathOf(box.Root()) + "'\n"
                             "xargs -0 mkdir -p < '" + unixLists + "/directories'\n"
                             "xargs -0 touch < '" + unixLists + "/files'\n"
                             "xargs -0 touch < '" + unixLists + "/strays'\n"
                             "xargs -0 chmod a-w < '" + unixLists + "/read-only'\n"
                             "rm -r '" + unixLists + "'",
                             kRunTimeoutMs));
    // Wine sees the names as the script spells them.
    for (const std::vector<std::string>* paths : {&product.locked, &product.readOnly})
        for (const std::string& path : *paths) ASSERT_TRUE(FileExists(path)) << path;
    for (const std::string& path : product.readOnly) EXPECT_TRUE(IsReadOnly(path)) << path;

    for (int i = 0; i < kKeys; ++i)
        ASSERT_TRUE(SetStringValue(HKEY_CURRENT_USER, box.TestKey() + "\\Load\\k" + Number(i, 3), "Data", "d"));
    ASSERT_TRUE(CreateKey(HKEY_CURRENT_USER, box.TestKey() + "\\Load\\Stays\\Unlisted"));

    std::string uninstaller = box.Path("uninst.exe");
    ASSERT_TRUE(WriteProductUninstaller(uninstaller, product.contents));
    // The harness's sentinels for a sample of the lists: beside the product's root and in the
    // registry; the listings below cover every file.
    ScriptContents sample = product.contents;
    sample.files.clear();
    sample.directories = {box.Path("p")};
    Sentinels sentinels;
    sentinels.Install(box, sample);

    std::vector<HANDLE> holders;
    for (const std::string& path : product.locked) {
        HANDLE holder = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, holder) << path;
        holders.push_back(holder);
    }
    Listing before;
    ASSERT_TRUE(ListSandbox(box, &before));

    // What one run must leave, and what it must report: the held files; the listed directories
    // that still hold something by their turn, in list order; the two keys that keep a subkey.
    Listing wanted = before;
    std::set<std::string> held;
    for (const std::string& path : product.locked) held.insert(UnixRelative(box, path));
    std::vector<std::string> failures;
    for (const std::string& path : product.contents.files) {
        std::string relative = UnixRelative(box, path);
        if (held.count(relative))
            failures.push_back(path);
        else
            wanted.erase(relative);
    }
    for (const std::string& path : product.contents.directories) {
        std::string relative = UnixRelative(box, path);
        if (HasEntriesBelow(wanted, relative))
            failures.push_back(path);
        else
            wanted.erase(relative);
    }
    std::string loadKey = std::string("HKEY_CURRENT_USER\\") + box.TestKey() + "\\Load";
    failures.push_back(loadKey + "\\Stays");
    failures.push_back(loadKey);

    ChildProcess run = RunUninstaller(uninstaller, "/NOREMOVE");
    DWORD start = GetTickCount();
    Answers patient;
    patient.timeoutMs = kRunTimeoutMs;
    DrivenRun driven = DriveWindowedRun(run, patient);
    DWORD elapsed = GetTickCount() - start;
    for (HANDLE holder : holders) CloseHandle(holder);
    for (const std::string& problem : driven.problems) ADD_FAILURE() << problem;
    EXPECT_TRUE(driven.exited);
    EXPECT_EQ(1u, driven.exitCode);
    EXPECT_EQ("Uninstallation complete.\nSome elements couldn't be removed.", driven.status);

    std::vector<std::string> listed = DetailsEntries(driven.details);
    EXPECT_EQ(failures.size(), listed.size()) << "Details text of " << driven.details.size() << " bytes";
    for (size_t i = 0; i < failures.size() && i < listed.size(); ++i)
        if (failures[i] != listed[i]) {
            ADD_FAILURE() << "Details entry " << i << ": want " << failures[i] << ", got " << listed[i];
            break;
        }

    Listing after;
    ASSERT_TRUE(ListSandbox(box, &after));
    after.erase("uninst.exe");
    wanted.erase("uninst.exe");
    size_t shown = 0;
    for (const auto& entry : wanted)
        if (!after.count(entry.first) && shown++ < 10) ADD_FAILURE() << "removed though not listed or not removable: " << entry.first;
    for (const auto& entry : after)
        if (!wanted.count(entry.first) && shown++ < 10) ADD_FAILURE() << "left though listed and removable: " << entry.first;
        else if (wanted.count(entry.first) && wanted[entry.first] != entry.second && shown++ < 10)
            ADD_FAILURE() << "changed: " << entry.first << " " << wanted[entry.first] << " -> " << entry.second;
    EXPECT_EQ(0u, shown);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, box.TestKey() + "\\Load\\k000"));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, box.TestKey() + "\\Load\\Stays\\Unlisted"));
    sentinels.ExpectUnchanged();
    std::printf("load: %u files, %u directories, %u failures listed (%u bytes of Details text), run took %lu ms\n",
                static_cast<unsigned>(product.contents.files.size()), static_cast<unsigned>(product.contents.directories.size()),
                static_cast<unsigned>(listed.size()), static_cast<unsigned>(driven.details.size()), elapsed);

    // What is left goes from the Linux side: removing it through Wine would take long.
    RunUnixShell("rm -rf '" + UnixPathOf(box.Path("p")) + "'", kRunTimeoutMs);
}

}  // namespace corvel_test
