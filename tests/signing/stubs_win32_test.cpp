// The two stubs as built: each carries its own application manifest, byte for byte the committed
// one, and a version resource with the project's version and its own file name; each is an
// unsigned PE32 (PE32+ in the 64-bit build) GUI file whose checksum, as the linker wrote it, is the one the writer computes;
// and each removes a product when Windows reports itself as one of the Windows 95 family, which
// knows no manifest.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvel_version.h"
#include "tools/writer/payload_writer.h"
#include "tests/support/product.h"
#include "tests/support/sandbox.h"
#include "tools/writer/pe_image.h"

namespace {

using corvel_test::ReadFileOrEmpty;
using corvel_test::WinePathOfUnix;

// One row per stub. The paths are Unix paths, so each test converts them with WinePathOfUnix
// before it opens anything.
struct StubCase {
    const char* file;          // the built stub
    const char* manifest;      // the committed manifest it must carry
    // Expected as OriginalFilename in the version resource. The removal test also builds its file
    // and key names from it.
    const char* originalName;
    // The value that must stand in the manifest's level="..." attribute.
    const char* executionLevel;
};

const StubCase kStubs[] = {
    {CORVEL_STUB_UNIX_PATH, CORVEL_STUB_MANIFEST_UNIX_PATH, CORVEL_STUB_FILE_NAME, "requireAdministrator"},
    {CORVEL_USER_STUB_UNIX_PATH, CORVEL_USER_STUB_MANIFEST_UNIX_PATH, CORVEL_USER_STUB_FILE_NAME, "asInvoker"},
};

// Maps the stub as data, so none of its code runs, and copies the resource of type 24 and name 1.
// A stub that cannot be loaded gives a message instead of bytes, which then shows up in the failed
// comparison. A missing resource gives an empty string.
std::string Manifest(const std::string& path) {
    HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) return "cannot load " + path;
    std::string bytes;
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
    if (found)
        bytes.assign(static_cast<const char*>(LockResource(LoadResource(module, found))), SizeofResource(module, found));
    // The locked resource points into the mapped module, so the bytes must have been copied before
    // this call.
    FreeLibrary(module);
    return bytes;
}

// Looks a string up in the 040B04E4 table only, e.g. "\StringFileInfo\040B04E4\ProductName". A
// stub whose strings sit under another language and code page pair yields "(none)", as does a
// missing name. VerQueryValueA returns a pointer into info, so the text is copied out.
std::string VersionString(const std::vector<char>& info, const char* name) {
    char* value = nullptr;
    UINT length = 0;
    std::string query = std::string("\\StringFileInfo\\040B04E4\\") + name;
    if (!VerQueryValueA(info.data(), query.c_str(), reinterpret_cast<void**>(&value), &length) || !value) return "(none)";
    return std::string(value);
}

TEST(StubsTest, EachCarriesItsManifestByteForByte) {
    for (const StubCase& stub : kStubs) {
        SCOPED_TRACE(stub.file);
        std::string committed = ReadFileOrEmpty(WinePathOfUnix(stub.manifest));
        ASSERT_NE(committed, "");
        EXPECT_EQ(Manifest(WinePathOfUnix(stub.file)), committed);
        // The two differ where they should and nowhere the dialogs would see.
        EXPECT_NE(committed.find(std::string("level=\"") + stub.executionLevel + "\""), std::string::npos);
        EXPECT_EQ(committed.find("Common-Controls"), std::string::npos);
        // The 64-bit stubs take UTF-8 as their code page and long paths; the 32-bit ones neither.
        const bool wide = sizeof(void*) == 8;
        EXPECT_EQ(committed.find(">UTF-8</activeCodePage>") != std::string::npos, wide);
        EXPECT_EQ(committed.find(">true</longPathAware>") != std::string::npos, wide);
    }
}

TEST(StubsTest, EachCarriesTheProjectsVersionAndItsOwnName) {
    for (const StubCase& stub : kStubs) {
        SCOPED_TRACE(stub.file);
        std::string path = WinePathOfUnix(stub.file);
        DWORD handle = 0, size = GetFileVersionInfoSizeA(path.c_str(), &handle);
        ASSERT_NE(size, 0u);
        std::vector<char> info(size);
        ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, info.data()));
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
        EXPECT_EQ(fixed->dwFileVersionMS, DWORD(CORVEL_VERSION_MAJOR << 16 | CORVEL_VERSION_MINOR));
        EXPECT_EQ(fixed->dwFileVersionLS, DWORD(CORVEL_VERSION_PATCH << 16));
        EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
        EXPECT_EQ(fixed->dwFileType, DWORD(VFT_APP));
        EXPECT_EQ(VersionString(info, "ProductName"), "Corvel Uninstaller");
        EXPECT_EQ(VersionString(info, "FileVersion"), CORVEL_VERSION_STRING);
        EXPECT_EQ(VersionString(info, "ProductVersion"), CORVEL_VERSION_STRING);
        EXPECT_EQ(VersionString(info, "OriginalFilename"), stub.originalName);
        EXPECT_NE(VersionString(info, "FileDescription").find("Corvel Uninstaller"), std::string::npos);
        EXPECT_NE(VersionString(info, "LegalCopyright").find("zlib License"), std::string::npos);
    }
}

TEST(StubsTest, EachIsAnUnsignedGuiProgramWithTheChecksumTheWriterComputes) {
    for (const StubCase& stub : kStubs) {
        SCOPED_TRACE(stub.file);
        std::string file = ReadFileOrEmpty(WinePathOfUnix(stub.file));
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(file.data());
        corvel_pe_facts facts;
        ASSERT_EQ(corvel_pe_examine(bytes, file.size(), &facts), CORVEL_PE_OK);
        EXPECT_EQ(facts.is_64bit != 0, sizeof(void*) == 8);
        EXPECT_FALSE(facts.is_signed);
        EXPECT_EQ(facts.payload_place, CORVEL_PE_PLACE_NONE);
        EXPECT_EQ(facts.image_end, file.size());
        EXPECT_NE(facts.checksum, 0u);
        EXPECT_EQ(facts.checksum, corvel_pe_checksum(bytes, file.size(), facts.checksum_offset));
    }
}

// The Windows version that Wine reports to one program, by its file name.
class ReportedVersion {
public:
    // Writes the version under the program's own AppDefaults key, so other programs in the same
    // Wine prefix keep theirs. It must exist before the program starts.
    ReportedVersion(const std::string& fileName, const char* version)
        : key_("Software\\Wine\\AppDefaults\\" + fileName) {
        corvel_test::SetStringValue(HKEY_CURRENT_USER, key_, "Version", version);
    }
    // A copy's destructor would delete the key while the first object still relies on it.
    ReportedVersion(const ReportedVersion&) = delete;
    ReportedVersion& operator=(const ReportedVersion&) = delete;
    ~ReportedVersion() { corvel_test::DeleteKeyTree(HKEY_CURRENT_USER, key_); }

private:
    std::string key_;
};

TEST(StubsTest, EachRemovesAProductOnTheWindows95Family) {
    using namespace corvel_test;
    Sandbox box;
    for (const StubCase& stub : kStubs) {
        for (const char* version : {"win95", "win98"}) {
            std::string name = std::string(version) + "-" + stub.originalName;
            SCOPED_TRACE(name);
            std::string app = box.Path(name + ".app");
            ScriptContents contents;
            contents.productName = box.ProductName() + " " + name;
            contents.files = {app + "\\a.txt", app + "\\sub\\b.txt"};
            contents.directories = {app + "\\sub", app};
            std::string key = box.TestKey() + "\\" + name;
            contents.roots[kCurrentUser].subkeys.push_back(RegistryKeyEntry{0, "Software", {}, {}});
            RegistryKeyEntry* parent = &contents.roots[kCurrentUser].subkeys.back();
            for (const char* part : {"CorvelTest", box.Name().c_str()}) {
                parent->subkeys.push_back(RegistryKeyEntry{0, part, {}, {}});
                parent = &parent->subkeys.back();
            }
            parent->subkeys.push_back(RegistryKeyEntry{1, name, {}, {}});
            for (const std::string& file : contents.files) ASSERT_TRUE(WriteFileBytes(file, "data"));
            ASSERT_TRUE(CreateKey(HKEY_CURRENT_USER, key));

            std::string uninstaller = box.Path(name);
            ASSERT_TRUE(WriteProductUninstallerFrom(WinePathOfUnix(stub.file), uninstaller, contents));
            ReportedVersion reported(name, version);
            ChildProcess run = RunUninstaller(uninstaller, "/SILENT /NOREMOVE");
            ASSERT_TRUE(run.IsStarted());
            DWORD exitCode = 0;
            ASSERT_TRUE(run.WaitForExit(kExitTimeoutMs, &exitCode));
            EXPECT_EQ(exitCode, 1u);
            EXPECT_FALSE(PathExists(app));
            EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, key));
        }
    }
}

}  // namespace
