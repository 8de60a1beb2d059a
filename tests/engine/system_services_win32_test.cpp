#include "engine/system_services.h"

#include <objbase.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tests/support/fixture_files.h"
#include "tests/support/product.h"
#include "tests/support/sandbox.h"

using corvel_test::CopyFixture;
using corvel_test::FileExists;
using corvel_test::FixturePath;
using corvel_test::ReadFileOrEmpty;
using corvel_test::Sandbox;
using corvel_test::TracePathFor;
using corvel_test::WriteFileBytes;

namespace {

constexpr uint32_t kPoison = 0xDEADBEEF;

// ReadFileVersion: file (fixture name, or a file the test writes), wanted result and halves.
struct VersionCase {
    const char* file;
    int want;
    uint32_t wantMS, wantLS;
};

const VersionCase kVersionCases[] = {
    {"versioned.dll", 1, 0xA0010002, 0x0003FFFF},
    {"plain.dll", -1, kPoison, kPoison},
    // The platform answers the root query with success and a length of 0 here.
    {"no_fixed_version.dll", -4, kPoison, kPoison},
    {"text file", -1, kPoison, kPoison},
    {"missing file", -1, kPoison, kPoison},
};

TEST(ReadFileVersion, GivesTheFixedRecordOrLeavesTheOutputsAlone) {
    Sandbox scratch;
    ASSERT_TRUE(WriteFileBytes(scratch.Path("text file"), "no version here\r\n"));
    for (const VersionCase& c : kVersionCases) {
        std::string path = FileExists(scratch.Path(c.file)) || std::string(c.file) == "missing file" ? scratch.Path(c.file) : FixturePath(c.file);
        uint32_t ms = kPoison, ls = kPoison;
        EXPECT_EQ(c.want, ReadFileVersion(path.c_str(), &ms, &ls)) << c.file;
        EXPECT_EQ(c.wantMS, ms) << c.file;
        EXPECT_EQ(c.wantLS, ls) << c.file;
    }
}

// The head of the thread's exception chain on x86. x64 keeps no chain in the thread (a handler is
// found from the unwind data of the frame it guards): nothing there to leave as it was.
EXCEPTION_REGISTRATION_RECORD* ExceptionChainHead() {
#if defined(__i386__)
    EXCEPTION_REGISTRATION_RECORD* head;
    asm volatile("movl %%fs:0, %0" : "=r"(head));
    return head;
#else
    return nullptr;
#endif
}

// True when COM is initialised on this thread; leaves the state as it found it.
bool IsComInitialized() {
    HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (SUCCEEDED(result)) CoUninitialize();
    return result == S_FALSE;
}

// Calls UnregisterDll on path and checks what every call must leave behind: the thread's COM
// state and exception chain as they were, and the file free to be deleted.
void UnregisterAndExpectCleanState(const std::string& path, const std::string& what) {
    bool comBefore = IsComInitialized();
    EXCEPTION_REGISTRATION_RECORD* chainBefore = ExceptionChainHead();
    UnregisterDll(path.c_str());
    EXPECT_EQ(chainBefore, ExceptionChainHead()) << what;
    EXPECT_EQ(comBefore, IsComInitialized()) << what;
    if (FileExists(path)) {
        SetLastError(0xdeadbeef);
        EXPECT_TRUE(DeleteFileA(path.c_str())) << what << ": still in use, error " << GetLastError();
    }
}

TEST(UnregisterDll, CallsTheExportWithComInitialisedAndReleasesTheLibrary) {
    Sandbox scratch;
    // Whether the caller had COM initialised before: the call must leave it so either way.
    for (bool callerInitialized : {false, true}) {
        std::string dll = scratch.Path(callerInitialized ? "caller-com.dll" : "no-caller-com.dll");
        ASSERT_TRUE(CopyFixture("trace_unregister.dll", dll));
        if (callerInitialized) {
            ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
        }
        UnregisterAndExpectCleanState(dll, dll);
        if (callerInitialized) OleUninitialize();
        EXPECT_EQ("com=initialized\r\ncount=absent\r\nunregistered\r\n", ReadFileOrEmpty(TracePathFor(dll))) << dll;
    }
}

TEST(UnregisterDll, PassesOverFilesItCannotUnregister) {
    Sandbox scratch;
    ASSERT_TRUE(WriteFileBytes(scratch.Path("readme.txt"), "not a DLL\r\n"));
    ASSERT_TRUE(WriteFileBytes(scratch.Path("empty.dll"), ""));
    ASSERT_TRUE(WriteFileBytes(scratch.Path("truncated.dll"), ReadFileOrEmpty(FixturePath("trace_unregister.dll")).substr(0, 700)));
    ASSERT_TRUE(CopyFixture("plain.dll", scratch.Path("no-export.dll")));
    for (const char* name : {"readme.txt", "empty.dll", "truncated.dll", "no-export.dll", "missing.dll"})
        UnregisterAndExpectCleanState(scratch.Path(name), name);
}

// A DLL whose code faults: which fixture, and the trace it leaves.
struct FaultCase {
    const char* fixture;
    const char* wantTrace;
};

const FaultCase kFaultCases[] = {
    {"fault_unregister.dll", "com=initialized\r\ncount=absent\r\n"},
    {"fault_attach.dll", ""},
    {"fault_detach.dll", "com=initialized\r\ncount=absent\r\nunregistered\r\n"},
};

TEST(UnregisterDll, SurvivesADllThatFaults) {
    Sandbox scratch;
    for (const FaultCase& c : kFaultCases) {
        std::string dll = scratch.Path(c.fixture);
        ASSERT_TRUE(CopyFixture(c.fixture, dll));
        UnregisterAndExpectCleanState(dll, c.fixture);
        EXPECT_EQ(c.wantTrace, ReadFileOrEmpty(TracePathFor(dll))) << c.fixture;
    }
    // The thread goes on working normally, faults included: the next DLL is still unregistered.
    std::string after = scratch.Path("after.dll");
    ASSERT_TRUE(CopyFixture("trace_unregister.dll", after));
    UnregisterAndExpectCleanState(after, "after the faults");
    EXPECT_EQ("com=initialized\r\ncount=absent\r\nunregistered\r\n", ReadFileOrEmpty(TracePathFor(after)));
}

// The import directory of a PE file built as this test is (PE32, or PE32+ in the 64-bit build):
// the names of the DLLs it imports, lowercased.
std::vector<std::string> ImportedDllNames(const std::string& image, std::string* problem) {
    auto at = [&](uint32_t offset, uint32_t size) -> const char* {
        return offset <= image.size() && size <= image.size() - offset ? image.data() + offset : nullptr;
    };
    const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(at(0, sizeof(IMAGE_DOS_HEADER)));
    const IMAGE_NT_HEADERS* nt = dos ? reinterpret_cast<const IMAGE_NT_HEADERS*>(at(dos->e_lfanew, sizeof(IMAGE_NT_HEADERS))) : nullptr;
    if (!nt || nt->Signature != IMAGE_NT_SIGNATURE) {
        *problem = "not a PE image";
        return {};
    }
    const IMAGE_SECTION_HEADER* sections = IMAGE_FIRST_SECTION(nt);
    auto fileOffset = [&](uint32_t rva) -> uint32_t {
        for (int i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
            const IMAGE_SECTION_HEADER& s = sections[i];
            if (rva >= s.VirtualAddress && rva < s.VirtualAddress + std::max(s.Misc.VirtualSize, s.SizeOfRawData))
                return rva - s.VirtualAddress + s.PointerToRawData;
        }
        return 0xFFFFFFFF;
    };
    if (nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT].Size != 0) *problem = "has delay-load imports";
    std::vector<std::string> names;
    uint32_t descriptor = fileOffset(nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress);
    for (;; descriptor += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        const IMAGE_IMPORT_DESCRIPTOR* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(at(descriptor, sizeof(IMAGE_IMPORT_DESCRIPTOR)));
        if (!d) {
            *problem = "import directory runs off the file";
            break;
        }
        if (d->Name == 0) break;
        const char* name = at(fileOffset(d->Name), 1);
        std::string lower = name ? std::string(name, strnlen(name, image.size() - fileOffset(d->Name))) : "?";
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(tolower(c)); });
        names.push_back(lower);
    }
    return names;
}

// DLLs that Windows always maps from the system directory, whatever lies beside the program: the
// KnownDLLs of the Windows NT family (Session Manager\KnownDLLs) and ntdll, which every process
// has before its imports are resolved. A DLL outside this list is searched for in the program's
// own directory first, where a planted copy would be taken.
const std::set<std::string> kSystemOnlyDlls = {
    "advapi32.dll", "clbcatq.dll", "combase.dll", "comdlg32.dll", "coml2.dll",    "gdi32.dll",
    "gdiplus.dll",  "imagehlp.dll", "imm32.dll",  "kernel32.dll", "msctf.dll",    "msvcrt.dll",
    "normaliz.dll", "nsi.dll",     "ntdll.dll",   "ole32.dll",    "oleaut32.dll", "psapi.dll",
    "rpcrt4.dll",   "sechost.dll", "setupapi.dll", "shcore.dll",  "shell32.dll",  "shlwapi.dll",
    "user32.dll",   "wldap32.dll", "ws2_32.dll",
};

TEST(UninstallerImports, NameOnlyDllsThatComeFromTheSystemDirectory) {
    const std::string& image = corvel_test::BuiltUninstallerBytes();
    ASSERT_FALSE(image.empty());
    std::string problem;
    std::vector<std::string> names = ImportedDllNames(image, &problem);
    EXPECT_EQ("", problem);
    EXPECT_FALSE(names.empty());
    for (const std::string& name : names) EXPECT_TRUE(kSystemOnlyDlls.count(name)) << "imports " << name;
}

}  // namespace
