// corvel-pack.exe run under Wine as an installer would run it: placeholders from the command line
// and from the system, paths with blanks and high-ANSI bytes, and an output that is complete or
// untouched.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/product.h"
#include "tests/support/sandbox.h"
#include "tests/support/system_state.h"
#include "tools/driver/screenshot.h"
#include "tools/driver/windowed_run.h"
#include "tools/writer/corvel_writer.h"

using namespace corvel_test;

namespace {

// exitCode keeps its starting value 0xFFFFFFFF when the tool could not be started or did not
// finish within the time allowed, so it cannot be mistaken for one of the exit codes the tests
// expect.
struct ToolRun {
    DWORD exitCode = 0xFFFFFFFF;
    std::string out, err;
};

// Runs program with the command line "program" + arguments, its output and errors into files; the
// arguments are ANSI text, or UTF-8 when utf8 is set (started through the wide entry point, so
// that characters outside the system's code page reach the program's wide command line).
ToolRun RunTool(const Sandbox& box, const std::string& program, const std::string& arguments, bool utf8 = false) {
    ToolRun run;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    // Names of their own each time: a console helper of Wine may hold the last run's files a little
    // longer.
    static int runs = 0;
    std::string number = std::to_string(++runs);
    std::string outPath = box.Path("tool-out-" + number + ".txt"), errPath = box.Path("tool-err-" + number + ".txt");
    HANDLE out = CreateFileA(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    HANDLE err = CreateFileA(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process = {};
    std::string commandLine = "\"" + program + "\" " + arguments;
    const UINT codePage = utf8 ? CP_UTF8 : CP_ACP;
    std::wstring wideLine(commandLine.size() + 1, L'\0'), wideProgram(program.size() + 1, L'\0');
    MultiByteToWideChar(codePage, 0, commandLine.c_str(), -1, &wideLine[0], static_cast<int>(wideLine.size()));
    MultiByteToWideChar(CP_ACP, 0, program.c_str(), -1, &wideProgram[0], static_cast<int>(wideProgram.size()));
    if (CreateProcessW(wideProgram.c_str(), &wideLine[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                       &startup, &process)) {
        if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(process.hProcess, &run.exitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(out);
    CloseHandle(err);
    run.out = ReadFileOrEmpty(outPath);
    run.err = ReadFileOrEmpty(errPath);
    return run;
}

// The build supplies Unix paths, while CreateProcessA and the tool's command line need them in
// Windows form.
std::string PackPath() { return WinePathOfUnix(CORVEL_PACK_UNIX_PATH); }
std::string StubPath() { return WinePathOfUnix(CORVEL_UNINSTALLER_UNIX_PATH); }

// Puts quotes around the text and escapes nothing, so the text must not contain a quote or end in
// a backslash, which the usual argument parsing would read as an escaped quote.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Reads back what the uninstaller will read.
struct ReadBack {
    // Owned by this object and freed in its destructor. A copy would free the same pointer a
    // second time, so the tests keep each ReadBack as a local variable.
    corvel_info* info = nullptr;
    ~ReadBack() { corvel_info_free(info); }
    bool Read(const std::string& path) {
        char error[512];
        return corvel_info_read_uninstaller(&info, path.c_str(), error, sizeof error) == CORVEL_OK;
    }
    // A null item becomes a visible text, so a list that is too short shows up as a failed
    // comparison instead of building a string from a null pointer.
    std::string Item(corvel_list list, size_t index) const {
        const char* item = corvel_info_item(info, list, index);
        return item ? item : "(none)";
    }
};

// A virus scanner as an installer meets it: each file that appears in directory (but the one
// named kept) is opened once, for reading, sharing reads and writes but not deletion, and held
// for a moment. While it is held the file cannot be renamed or deleted.
class Scanner {
public:
    Scanner(const std::string& directory, const std::string& kept) : directory_(directory), kept_(kept) {
        thread_ = CreateThread(nullptr, 0, &Scanner::Run, this, 0, nullptr);
    }
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;
    ~Scanner() { Stop(); }
    void Stop() {
        if (!thread_) return;
        InterlockedExchange(&stop_, 1);
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        thread_ = nullptr;
    }
    int Opened() const { return opened_; }

private:
    static DWORD WINAPI Run(void* self) {
        static_cast<Scanner*>(self)->Scan();
        return 0;
    }
    void Scan() {
        std::vector<std::string> scanned;
        while (!InterlockedCompareExchange(&stop_, 0, 0)) {
            WIN32_FIND_DATAA found;
            HANDLE search = FindFirstFileA((directory_ + "\\*").c_str(), &found);
            if (search == INVALID_HANDLE_VALUE) continue;
            do {
                std::string name = found.cFileName;
                if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || name == kept_ ||
                    std::find(scanned.begin(), scanned.end(), name) != scanned.end())
                    continue;
                HANDLE file = CreateFileA((directory_ + "\\" + name).c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
                if (file == INVALID_HANDLE_VALUE) continue;  // still being written: the next round
                scanned.push_back(name);
                ++opened_;
                Sleep(kHoldMs);
                CloseHandle(file);
            } while (FindNextFileA(search, &found));
            FindClose(search);
        }
    }
    static const DWORD kHoldMs = 50;
    std::string directory_, kept_;
    HANDLE thread_ = nullptr;
    volatile LONG stop_ = 0;
    int opened_ = 0;
};

std::vector<std::string> FilesIn(const std::string& directory) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((directory + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
    while (FindNextFileA(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

// Names with a blank and the bytes 0xE9 and 0xFC (e-acute and u-diaeresis in Windows-1252).
const char kOddName[] = "Caf\xE9 \xFC" "ber";
// The same name in UTF-8, for manifests and for scan output. The literal is split before ber
// because a hexadecimal escape takes in all hex digits that follow it, and b and e would be read
// as part of the character code.
const char kOddNameUtf8[] = "Caf\xC3\xA9 \xC3\xBC" "ber";

}  // namespace

TEST(CorvelPackExe, DefinesWithBlanksAndHighAnsiBytesReachAnUninstallerThatWorks) {
    Sandbox box;
    std::string dir = box.Path(kOddName);
    ASSERT_TRUE(MakeDirectories(dir));
    std::string product = dir + "\\product";
    ASSERT_TRUE(WriteFileBytes(product + "\\a file.txt", "installed"));
    // The manifest's own high-ANSI text arrives as UTF-8 and is converted; the define's value is
    // already the machine's ANSI bytes and goes in as it is.
    std::string manifest = std::string(R"({"productName": ")") + box.ProductName() + R"(",
        "files": ["${APP}\\a file.txt", "${APP}\\)" + kOddNameUtf8 + R"(.dat"],
        "directories": ["${APP}"]})";
    ASSERT_TRUE(WriteFileBytes(dir + "\\m.json", manifest));
    std::string output = dir + "\\uninst.exe";
    ToolRun run = RunTool(box, PackPath(),
                          "write --uninstaller " + Quoted(StubPath()) + " --manifest " + Quoted(dir + "\\m.json") +
                              " --define " + Quoted("APP=" + product) + " --output " + Quoted(output));
    // Where Windows would not run the 64-bit stub in UTF-8 (before 10 1903), its names outside
    // ASCII are refused instead.
    if (sizeof(void*) == 8 && !corvel_system_runs_stubs_in_utf8()) {
        EXPECT_EQ(2u, run.exitCode);
        EXPECT_NE(std::string::npos, run.err.find("is outside ASCII")) << run.err;
        EXPECT_FALSE(PathExists(output));
        return;
    }
    ASSERT_EQ(0u, run.exitCode) << run.err;
    EXPECT_EQ("", run.err);

    // A 64-bit stub's payload holds the same names in UTF-8.
    const bool utf8 = sizeof(void*) == 8;
    const std::string written = utf8 ? box.Path(kOddNameUtf8) + "\\product" : product;
    ReadBack back;
    ASSERT_TRUE(back.Read(output));
    EXPECT_EQ(written + "\\a file.txt", back.Item(CORVEL_LIST_FILES, 0));
    EXPECT_EQ(written + "\\" + (utf8 ? kOddNameUtf8 : kOddName) + ".dat", back.Item(CORVEL_LIST_FILES, 1));
    EXPECT_EQ(written, back.Item(CORVEL_LIST_DIRECTORIES, 0));

    ToolRun inspect = RunTool(box, PackPath(), "inspect " + Quoted(output));
    EXPECT_EQ(0u, inspect.exitCode) << inspect.out;
    EXPECT_NE(std::string::npos, inspect.out.find("product\\\\a file.txt")) << inspect.out;

    // The uninstaller that corvel-pack.exe wrote runs and removes the product.
    ChildProcess uninstall = RunUninstaller(output, "/SILENT /NOREMOVE");
    ASSERT_TRUE(uninstall.IsStarted());
    DWORD exitCode = 0;
    ASSERT_TRUE(uninstall.WaitForExit(kExitTimeoutMs, &exitCode));
    EXPECT_EQ(1u, exitCode);
    EXPECT_FALSE(PathExists(product));
    EXPECT_TRUE(FileExists(output));
}

TEST(CorvelPackExe, ADefineOutsideTheSystemsCodePageArrivesFromTheWideCommandLine) {
    Sandbox box;
    // Cyrillic: no character of the system's code page 1252, each one byte of code page 1251.
    const std::string name = "\xD0\x96\xD1\x83\xD1\x80\xD0\xBD\xD0\xB0\xD0\xBB";
    const std::string bytes1251 = "\xC6\xF3\xF0\xED\xE0\xEB";
    std::string manifest = R"({"codePage": 1251, "productName": "P", "files": ["${APP}\\a.txt"], "directories": ["${APP}"]})";
    ASSERT_TRUE(WriteFileBytes(box.Path("m.json"), manifest));
    std::string output = box.Path("out.exe");
    ToolRun run = RunTool(box, PackPath(),
                          "write --uninstaller " + Quoted(StubPath()) + " --manifest " + Quoted(box.Path("m.json")) +
                              " --define " + Quoted("APP=C:\\Program Files\\" + name) + " --output " + Quoted(output),
                          true);
    // The 64-bit stub's payload is UTF-8 whatever the manifest names, and before Windows 10 1903
    // its names outside ASCII are refused.
    const bool stub64 = sizeof(void*) == 8;
    if (stub64 && !corvel_system_runs_stubs_in_utf8()) {
        EXPECT_EQ(2u, run.exitCode);
        EXPECT_NE(std::string::npos, run.err.find("is outside ASCII")) << run.err;
        return;
    }
    ASSERT_EQ(0u, run.exitCode) << run.err;
    EXPECT_EQ("", run.err);
    ReadBack back;
    ASSERT_TRUE(back.Read(output));
    // The Windows 95 family has no wide command line: the value is the ANSI line's, where the
    // system has put '?' for each character it lacks.
    const bool ntFamily = (GetVersion() & 0x80000000u) == 0;
    const std::string written = stub64 ? name : ntFamily ? bytes1251 : std::string(6, '?');
    EXPECT_EQ("C:\\Program Files\\" + written + "\\a.txt", back.Item(CORVEL_LIST_FILES, 0));
}

// --merge, with either width of stub: the second install's uninstaller lists the union of both
// installs, the first one's names kept in the stub's code page (UTF-8 for a 64-bit stub), and
// removes what both installed while the file beside them stays.
TEST(CorvelPackExe, MergedUninstallerRemovesWhatBothInstallsListed) {
    Sandbox box;
    const bool utf8 = sizeof(void*) == 8;
    if (utf8 && !corvel_system_runs_stubs_in_utf8()) GTEST_SKIP() << "names outside ASCII are refused here";
    const std::string app = box.Path("app");
    ASSERT_TRUE(WriteFileBytes(app + "\\first.txt", "1"));
    ASSERT_TRUE(WriteFileBytes(app + "\\" + kOddName + ".dat", "1"));
    ASSERT_TRUE(WriteFileBytes(app + "\\second.txt", "2"));
    ASSERT_TRUE(WriteFileBytes(box.Path("keep.txt"), "beside the product"));
    const std::string product = R"({"productName": ")" + box.ProductName() + R"(", "directories": ["${APP}"], )";
    ASSERT_TRUE(WriteFileBytes(box.Path("first.json"), product + R"("files": ["${APP}\\first.txt", "${APP}\\)" +
                                                           kOddNameUtf8 + R"(.dat"]})"));
    ASSERT_TRUE(WriteFileBytes(box.Path("second.json"), product + R"("files": ["${APP}\\second.txt"]})"));
    auto write = [&](const char* manifest, const char* output, const std::string& more) {
        return RunTool(box, PackPath(),
                       "write --uninstaller " + Quoted(StubPath()) + " --manifest " + Quoted(box.Path(manifest)) +
                           " --define " + Quoted("APP=" + app) + " --output " + Quoted(box.Path(output)) + more);
    };
    ToolRun first = write("first.json", "first.exe", "");
    ASSERT_EQ(0u, first.exitCode) << first.err;
    ToolRun merged = write("second.json", "merged.exe", " --merge " + Quoted(box.Path("first.exe")));
    ASSERT_EQ(0u, merged.exitCode) << merged.err;
    EXPECT_EQ("", merged.err);

    ReadBack back;
    ASSERT_TRUE(back.Read(box.Path("merged.exe")));
    for (const std::string& name : {std::string("first.txt"), std::string(utf8 ? kOddNameUtf8 : kOddName) + ".dat",
                                    std::string("second.txt")})
        EXPECT_TRUE(corvel_info_contains(back.info, CORVEL_LIST_FILES, (app + "\\" + name).c_str())) << name;
    EXPECT_EQ(3u, corvel_info_count(back.info, CORVEL_LIST_FILES));
    EXPECT_EQ(1u, corvel_info_count(back.info, CORVEL_LIST_DIRECTORIES));

    ChildProcess uninstall = RunUninstaller(box.Path("merged.exe"), "/SILENT /NOREMOVE");
    ASSERT_TRUE(uninstall.IsStarted());
    DWORD exitCode = 0;
    ASSERT_TRUE(uninstall.WaitForExit(kExitTimeoutMs, &exitCode));
    EXPECT_EQ(1u, exitCode);
    EXPECT_FALSE(PathExists(app));
    EXPECT_EQ("beside the product", ReadFileOrEmpty(box.Path("keep.txt")));
}

// A text value of HKLM\...\CurrentVersion as this 32-bit process reads it: on 64-bit Windows
// the 32-bit view, where the program files root is "Program Files (x86)".
std::string CurrentVersionText(const char* name) {
    // The buffer starts as zeros and one byte is held back from the size, so the text is
    // terminated even if the registry data is not. A key or value that cannot be read gives an
    // empty string.
    char value[MAX_PATH] = {};
    DWORD size = sizeof value - 1;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", 0, KEY_READ, &key) == ERROR_SUCCESS) {
        RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
        RegCloseKey(key);
    }
    return value;
}

TEST(CorvelPackExe, PlaceholderCases) {
    // The table below keeps c_str() pointers into these two strings, so they have to stay alive
    // and unchanged until the loop ends.
    const std::string programFiles = CurrentVersionText("ProgramFilesDir") + "\\P\\x";
    const std::string commonFiles = CurrentVersionText("CommonFilesDir") + "\\x";
    // Stops the test if the registry gave nothing, since the expected path would then lack its
    // root. As a prefix, the text also fits Program Files (x86).
    ASSERT_EQ(0u, programFiles.find("C:\\Program Files"));
    // Exactly one of expectedFile and expectedMessage is set, and the loop chooses its checks by
    // the first. In the $$ row, A=in turns C:\$$Recycle\${A}$$ into C:\$Recycle\in$: each pair
    // gives one dollar sign, and the placeholder between them is still replaced.
    struct Case {
        const char* what;
        const char* manifestBody;  // after "productName"
        const char* defines;
        DWORD exitCode;
        const char* expectedFile;     // files[0] as written, when it succeeds
        const char* expectedMessage;  // part of stderr, when it fails
    } cases[] = {
        {"an undefined name", R"("files": ["C:\\x\\ok.txt", "${NOWHERE}\\x.txt"])", "", 2, nullptr,
         "files[1]: ${NOWHERE} has no value"},
        {"a define with no equals sign", R"("files": ["C:\\x.txt"])", "--define JUSTANAME", 2, nullptr,
         "--define: expected NAME=VALUE"},
        {"a ${ that is no placeholder", R"("files": ["C:\\${1X}\\x.txt"])", "", 2, nullptr,
         "files[0]: \"${1X}\" is not a placeholder"},
        {"$$ for one $", R"("files": ["C:\\$$Recycle\\${A}$$"])", "--define A=in", 0, "C:\\$Recycle\\in$", nullptr},
        {"a lone $ stays", R"("files": ["C:\\cost$5\\x"])", "", 0, "C:\\cost$5\\x", nullptr},
        {"a define overrides a system name", R"("files": ["${WINDIR}\\x.dll"])", "--define WINDIR=D:\\W", 0,
         "D:\\W\\x.dll", nullptr},
        {"a system name", R"("files": ["${WINDIR}\\x.dll"])", "", 0, "C:\\windows\\x.dll", nullptr},
        {"the system directory", R"("files": ["${SYSDIR}\\x.dll"])", "", 0, "C:\\windows\\system32\\x.dll", nullptr},
        {"program files", R"("files": ["${PROGRAMFILES}\\P\\x"])", "", 0, programFiles.c_str(), nullptr},
        {"common files", R"("files": ["${COMMONFILES}\\x"])", "", 0, commonFiles.c_str(), nullptr},
    };
    Sandbox box;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string manifest = std::string(R"({"productName": "P", )") + c.manifestBody + "}";
        ASSERT_TRUE(WriteFileBytes(box.Path("m.json"), manifest));
        std::string output = box.Path("out.exe");
        // The name is used again for each case, so the previous output is deleted first. Otherwise
        // the check that a refused run wrote nothing would find the file of an earlier success.
        DeleteFileA(output.c_str());
        ToolRun run = RunTool(box, PackPath(),
                              "write --uninstaller " + Quoted(StubPath()) + " --manifest " + Quoted(box.Path("m.json")) +
                                  " --output " + Quoted(output) + " " + c.defines);
        EXPECT_EQ(c.exitCode, run.exitCode) << run.err;
        if (c.expectedFile) {
            ReadBack back;
            ASSERT_TRUE(back.Read(output));
            EXPECT_EQ(c.expectedFile, back.Item(CORVEL_LIST_FILES, 0));
        } else {
            EXPECT_NE(std::string::npos, run.err.find(c.expectedMessage)) << run.err;
            EXPECT_FALSE(PathExists(output));
        }
    }
}

// Uses eight folder placeholders in one manifest and, against them, registry names with braces but
// no dollar sign, which have to stay plain text.
TEST(CorvelPackExe, SystemFoldersAndKeyNamesWithBraces) {
    Sandbox box;
    std::string manifest = R"({"productName": "P",
        "files": ["${STARTMENU}\\s", "${PROGRAMS}\\p", "${DESKTOP}\\d", "${APPDATA}\\a",
                  "${COMMON_STARTMENU}\\cs", "${COMMON_PROGRAMS}\\cp", "${COMMON_DESKTOP}\\cd", "${COMMON_APPDATA}\\ca"],
        "registry": [{"key": "HKCR\\CLSID\\{0002DF01-0000-0000-C000-000000000046}", "values": ["{x}"]}]})";
    ASSERT_TRUE(WriteFileBytes(box.Path("m.json"), manifest));
    std::string output = box.Path("out.exe");
    ToolRun run = RunTool(box, PackPath(),
                          "write --uninstaller " + Quoted(StubPath()) + " --manifest " + Quoted(box.Path("m.json")) +
                              " --output " + Quoted(output));
    ASSERT_EQ(0u, run.exitCode) << run.err;
    ReadBack back;
    ASSERT_TRUE(back.Read(output));
    // The loop below reads entries 0 to 7, so the count is settled first.
    ASSERT_EQ(8u, corvel_info_count(back.info, CORVEL_LIST_FILES));
    for (size_t i = 0; i < 8; ++i) {
        std::string path = back.Item(CORVEL_LIST_FILES, i);
        SCOPED_TRACE(path);
        EXPECT_EQ(0u, path.find("C:\\"));  // an absolute path from the system, not the placeholder
        EXPECT_EQ(std::string::npos, path.find("${"));
        // The folder itself exists on this machine.
        EXPECT_TRUE(DirectoryExists(ParentOf(path)));
    }
    ToolRun inspect = RunTool(box, PackPath(), "inspect " + Quoted(output));
    EXPECT_NE(std::string::npos, inspect.out.find("{0002DF01-0000-0000-C000-000000000046}")) << inspect.out;
}

TEST(CorvelPackExe, OutputIsCompleteOrUntouched) {
    Sandbox box;
    ASSERT_TRUE(WriteFileBytes(box.Path("m.json"), R"({"productName": "P", "files": ["C:\\x\\y.txt"]})"));
    std::string write = "write --uninstaller " + Quoted(StubPath()) + " --manifest " + Quoted(box.Path("m.json")) +
                        " --output ";

    // A missing directory: exit 3 and nothing left anywhere.
    ToolRun missing = RunTool(box, PackPath(), write + Quoted(box.Path("no such dir\\uninst.exe")));
    EXPECT_EQ(3u, missing.exitCode);
    EXPECT_NE(std::string::npos, missing.err.find("cannot write " + box.Path("no such dir\\uninst.exe") +
                                                  ": the directory does not exist"))
        << missing.err;
    EXPECT_FALSE(PathExists(box.Path("no such dir")));

    // Replacing an earlier output, on NT (MoveFileExA) and in Windows 98 mode (delete, then
    // rename), each by a copy of the tool under its own name so that the mode is its own.
    ASSERT_TRUE(CopyFileTo(PackPath(), box.Path("pack-nt.exe")));
    ASSERT_TRUE(CopyFileTo(PackPath(), box.Path("pack-98.exe")));
    std::string appDefaults = "Software\\Wine\\AppDefaults\\pack-98.exe";
    ASSERT_TRUE(SetStringValue(HKEY_CURRENT_USER, appDefaults, "Version", "win98"));
    for (const char* tool : {"pack-nt.exe", "pack-98.exe"}) {
        SCOPED_TRACE(tool);
        std::string output = box.Path(std::string("out-") + tool);
        ASSERT_TRUE(WriteFileBytes(output, "an earlier uninstaller"));
        ToolRun run = RunTool(box, box.Path(tool), write + Quoted(output));
        EXPECT_EQ(0u, run.exitCode) << run.err;
        ReadBack back;
        EXPECT_TRUE(back.Read(output));
        EXPECT_FALSE(PathExists(output + ".new"));

        // An output that another program holds open cannot be replaced: it stays as it was.
        std::string before = ReadFileOrEmpty(output);
        HeldOpenFile held(output);
        ASSERT_TRUE(held.IsHeld());
        ToolRun blocked = RunTool(box, box.Path(tool), write + Quoted(output));
        EXPECT_EQ(3u, blocked.exitCode) << blocked.err;
        // The reason in the system's words, about the output, not the file written beside it.
        EXPECT_EQ(0u, blocked.err.find("corvel-pack: cannot put the new uninstaller in place of " + output + ": "))
            << blocked.err;
        EXPECT_EQ(std::string::npos, blocked.err.find(".new")) << blocked.err;
        EXPECT_EQ(std::string::npos, blocked.err.find("(error")) << blocked.err;
        held.Release();
        EXPECT_EQ(before, ReadFileOrEmpty(output));
        EXPECT_FALSE(PathExists(output + ".new"));
    }
    DeleteKeyTree(HKEY_CURRENT_USER, appDefaults);
}

// A scanner that opens the new uninstaller for a moment as it appears makes its rename fail with a
// sharing violation. The old uninstaller must never be lost to that: on NT and in Windows 98 mode,
// every write replaces it and leaves nothing else behind.
TEST(CorvelPackExe, ReplacesTheOutputWhileAScannerOpensTheNewFile) {
    Sandbox box;
    ASSERT_TRUE(WriteFileBytes(box.Path("m.json"), R"({"productName": "P", "files": ["C:\\x\\y.txt"]})"));
    ASSERT_TRUE(CreateDirectoryA(box.Path("scanned").c_str(), nullptr));
    const std::string output = box.Path("scanned\\uninst.exe");
    const std::string write = "write --uninstaller " + Quoted(StubPath()) + " --manifest " +
                              Quoted(box.Path("m.json")) + " --output " + Quoted(output);
    ASSERT_TRUE(CopyFileTo(PackPath(), box.Path("scan-nt.exe")));
    ASSERT_TRUE(CopyFileTo(PackPath(), box.Path("scan-98.exe")));
    Windows98Mode windows98("scan-98.exe");
    ASSERT_TRUE(windows98.IsSet());
    for (const char* tool : {"scan-nt.exe", "scan-98.exe"}) {
        SCOPED_TRACE(tool);
        int lost = 0, scanned = 0;
        for (int run = 0; run < 12; ++run) {
            // Each run replaces an uninstaller written without a scanner.
            if (!PathExists(output)) {
                ASSERT_EQ(0u, RunTool(box, PackPath(), write).exitCode);
            }
            Scanner scanner(box.Path("scanned"), "uninst.exe");
            ToolRun written = RunTool(box, box.Path(tool), write);
            scanner.Stop();
            scanned += scanner.Opened();
            EXPECT_EQ(0u, written.exitCode) << written.err;
            if (!PathExists(output)) ++lost;
            ReadBack back;
            EXPECT_TRUE(PathExists(output) == back.Read(output));
            EXPECT_EQ(std::vector<std::string>{"uninst.exe"}, FilesIn(box.Path("scanned")));
            for (const std::string& name : FilesIn(box.Path("scanned")))
                if (name != "uninst.exe") DeleteFileA(box.Path("scanned\\" + name).c_str());
        }
        EXPECT_EQ(0, lost) << "runs of 12 that left no uninstaller";
        // Under a loaded machine the scanner misses some new files, but never all of them.
        EXPECT_GT(scanned, 0) << "the scanner opened none of the new files: the runs tested nothing";
    }
}

TEST(CorvelPackExe, RefusesAnOutputThatIsAnInputOrNoFileAndLeavesItAsItWas) {
    Sandbox box;
    std::string stub = box.Path("stub.exe"), manifest = box.Path("m.json");
    // The stub is copied into the sandbox because these cases name it as the output as well; a
    // failure then damages the copy and not the built uninstaller that other tests use.
    ASSERT_TRUE(CopyFileTo(StubPath(), stub));
    ASSERT_TRUE(WriteFileBytes(manifest, R"({"productName": "P", "files": ["C:\\x\\y.txt"]})"));
    const std::string stubBytes = ReadFileOrEmpty(stub), manifestBytes = ReadFileOrEmpty(manifest);
    // output, then what stderr must say
    struct Case {
        std::string output, message;
    } cases[] = {
        {box.Path("STUB.EXE"), "is the same file as the input"},  // the stub, by another spelling
        {manifest, "is the same file as the input"},
        {"NUL", "exists and is not a regular file but a device"},
        {box.Path("."), "exists and is not a regular file but a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        ToolRun run = RunTool(box, PackPath(),
                              "write --uninstaller " + Quoted(stub) + " --manifest " + Quoted(manifest) + " --output " +
                                  Quoted(c.output));
        EXPECT_EQ(2u, run.exitCode) << run.err;
        EXPECT_NE(std::string::npos, run.err.find(c.message)) << run.err;
        // Both inputs are compared after each case, so the trace names the output that did the
        // damage.
        EXPECT_EQ(stubBytes, ReadFileOrEmpty(stub));
        EXPECT_EQ(manifestBytes, ReadFileOrEmpty(manifest));
    }
}

// Inputs of 1 GiB and of 5 GiB, past what ftell's long holds (files with nothing written, which
// take no room): refused before they are read, with the file and its size.
TEST(CorvelPackExe, RefusesAnInputOfAGibibyteOrMore) {
    Sandbox box;
    const std::string manifest = box.Path("m.json"), output = box.Path("out.exe");
    ASSERT_TRUE(WriteFileBytes(manifest, R"({"productName": "P"})"));
    const struct {
        const char* name;
        LONG high;  // the size in units of 4 GiB, with low
        DWORD low;
        const char* bytes;
    } files[] = {{"large.json", 0, 0x40000000u, "1073741824"}, {"huge.exe", 1, 0x40000000u, "5368709120"}};
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const std::string path = box.Path(f.name);
        HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, file);
        LONG high = f.high;
        EXPECT_NE(INVALID_SET_FILE_POINTER, SetFilePointer(file, static_cast<LONG>(f.low), &high, FILE_BEGIN));
        EXPECT_TRUE(SetEndOfFile(file));
        CloseHandle(file);
        const std::string asManifest = "write --uninstaller " + Quoted(StubPath()) + " --manifest " + Quoted(path) +
                                       " --output " + Quoted(output),
                          asStub = "write --uninstaller " + Quoted(path) + " --manifest " + Quoted(manifest) +
                                   " --output " + Quoted(output);
        for (const std::string& arguments : {asManifest, asStub, "inspect " + Quoted(path)}) {
            ToolRun run = RunTool(box, PackPath(), arguments);
            EXPECT_EQ(3u, run.exitCode) << arguments << "\n" << run.err;
            const std::string sentence =
                "corvel-pack: cannot read " + path + ": it holds " + f.bytes + " bytes; corvel-pack reads files of less than 1 GiB";
            EXPECT_EQ(0u, run.err.find(sentence)) << arguments << "\n" << run.err;
            EXPECT_FALSE(FileExists(output)) << arguments;
        }
        if (f.high) {  // an earlier uninstaller is read by the C interface, which takes no such file either
            ToolRun run = RunTool(box, PackPath(),
                                  "write --uninstaller " + Quoted(StubPath()) + " --manifest " + Quoted(manifest) +
                                      " --merge " + Quoted(path) + " --output " + Quoted(output));
            EXPECT_EQ(3u, run.exitCode) << run.err;
            EXPECT_NE(std::string::npos, run.err.find("cannot read " + path + ": it holds 4 GiB or more")) << run.err;
            EXPECT_FALSE(FileExists(output));
        }
        DeleteFileA(path.c_str());
    }
}

TEST(CorvelPackExe, DoubleByteNamesKeepSecondBytesThatAreBackslashes) {
    // 表 is 95 5C in code page 932: one key name, not two.
    Sandbox box;
    // The bytes E8 A1 A8 are the character in UTF-8. Four backslashes in the literal are two in
    // the JSON and one in the path, so the key is HKCU\Software, then the character, then x.
    ASSERT_TRUE(WriteFileBytes(box.Path("m.json"), "{\"productName\": \"P\", \"registry\": [{\"key\": "
                                                   "\"HKCU\\\\Software\\\\\xE8\xA1\xA8\\\\x\"}]}"));
    std::string output = box.Path("out.exe");
    ToolRun run = RunTool(box, PackPath(),
                          "write --codepage 932 --uninstaller " + Quoted(StubPath()) + " --manifest " +
                              Quoted(box.Path("m.json")) + " --output " + Quoted(output));
    ASSERT_EQ(0u, run.exitCode) << run.err;
    ToolRun inspect = RunTool(box, PackPath(), "inspect --json --codepage 932 " + Quoted(output));
    EXPECT_EQ(0u, inspect.exitCode) << inspect.err;
    // Had the second byte 5C been taken for a separator, the name would have been cut after 95.
    // Here it comes back as the same single character, between the same two separators, with HKCU
    // spelled out.
    EXPECT_NE(std::string::npos, inspect.out.find("\"HKEY_CURRENT_USER\\\\Software\\\\\xE8\xA1\xA8\\\\x\""))
        << inspect.out;
    // The same manifest is refused for code page 1251, which has no such character. The tool names
    // the character by its code point and does not put a substitute in its place.
    ToolRun refused = RunTool(box, PackPath(),
                              "write --codepage 1251 --uninstaller " + Quoted(StubPath()) + " --manifest " +
                                  Quoted(box.Path("m.json")) + " --output " + Quoted(box.Path("o2.exe")));
    EXPECT_EQ(2u, refused.exitCode);
    EXPECT_NE(std::string::npos, refused.err.find("character U+8868")) << refused.err;
    EXPECT_NE(std::string::npos, refused.err.find("has no byte in code page 1251")) << refused.err;
}

// The stage has a file directly in bin and another below a directory with high-ANSI bytes, so the
// test covers the conversion of names and the order of both lists.
TEST(CorvelPackExe, ScanListsAStagedTreeInManifestForm) {
    Sandbox box;
    std::string stage = box.Path("stage");
    ASSERT_TRUE(MakeDirectories(stage + "\\bin\\" + kOddName));
    ASSERT_TRUE(WriteFileBytes(stage + "\\bin\\app.exe", "x"));
    ASSERT_TRUE(WriteFileBytes(stage + "\\bin\\" + kOddName + "\\p.dll", "x"));
    // No shell is involved here, so ${PROGRAMFILES} reaches the tool as typed, and scan keeps it
    // in its output for a later write to resolve.
    ToolRun run = RunTool(box, PackPath(), "scan " + Quoted(stage) + " --root \"${PROGRAMFILES}\\Product\"");
    ASSERT_EQ(0u, run.exitCode) << run.err;
    // Names arrive in the system's code page and leave as the manifest's UTF-8, in byte order.
    std::string out;
    // The expected text has bare line feeds, so carriage returns are taken out before the
    // comparison.
    for (char c : run.out)
        if (c != '\r') out += c;
    // Starts with the opening quote of a JSON string, and each piece appended below closes it. The
    // directory beginning with C, 0x43, sorts before app.exe, whose a is 0x61; among the
    // directories the deepest comes first.
    const std::string bin = "\"${PROGRAMFILES}\\\\Product\\\\bin";
    EXPECT_EQ("{\n  \"files\": [\n    " + bin + "\\\\" + kOddNameUtf8 + "\\\\p.dll\",\n    " + bin +
                  "\\\\app.exe\"\n  ],\n  \"directories\": [\n    " + bin + "\\\\" + kOddNameUtf8 + "\",\n    " + bin +
                  "\",\n    \"${PROGRAMFILES}\\\\Product\"\n  ]\n}\n",
              out);
}

namespace {

// The 64-bit stub's names: UTF-8 bytes, made and looked at through the wide calls, since this
// test program's ANSI code page cannot hold them.
std::wstring Wide(const std::string& utf8) {
    int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], units);
    return wide;
}

bool WideFileExists(const std::string& utf8) { return GetFileAttributesW(Wide(utf8).c_str()) != INVALID_FILE_ATTRIBUTES; }

bool WideKeyExists(const std::string& utf8) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, Wide(utf8).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

bool MakeWideProduct(const std::string& directory, const std::string& file, const std::string& key, const std::string& value) {
    if (!CreateDirectoryW(Wide(directory).c_str(), nullptr)) return false;
    HANDLE h = CreateFileW(Wide(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    HKEY opened = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, Wide(key).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &opened, nullptr) != ERROR_SUCCESS)
        return false;
    DWORD one = 1;
    bool set = RegSetValueExW(opened, Wide(value).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one) == ERROR_SUCCESS;
    RegCloseKey(opened);
    return set;
}

// Chinese, Cyrillic, Greek and a character outside the Basic Multilingual Plane, in UTF-8.
const char kEveryScript[] = "\xE4\xBA\xA7\xE5\x93\x81 \xD0\x9F\xD1\x80\xD0\xBE\xD0\xB4\xD1\x83\xD0\xBA\xD1\x82 "
                            "\xCE\xA0\xCF\x81\xCE\xBF\xCF\x8A\xCF\x8C\xCE\xBD \xF0\x9F\x93\xA6";

std::string JsonPath(const std::string& path) {
    std::string out;
    for (char c : path) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out;
}

// The Windows version that Wine reports to programs of one file name: a copy of corvel-pack.exe
// under a name of this test's own, so that the tests running beside it see the prefix's version.
class ReportedVersion {
public:
    ReportedVersion(const std::string& fileName, const char* version) : key_("Software\\Wine\\AppDefaults\\" + fileName) {
        HKEY key = nullptr;
        if (RegCreateKeyExA(HKEY_CURRENT_USER, key_.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) == ERROR_SUCCESS) {
            RegSetValueExA(key, "Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(version), lstrlenA(version) + 1);
            RegCloseKey(key);
        }
    }
    ReportedVersion(const ReportedVersion&) = delete;
    ReportedVersion& operator=(const ReportedVersion&) = delete;
    ~ReportedVersion() { RegDeleteKeyA(HKEY_CURRENT_USER, key_.c_str()); }

private:
    std::string key_;
};

}  // namespace

// The 64-bit stub with names in every script: corvel-pack.exe writes them as UTF-8 (Wine's win10
// reports build 18362 or later to RtlGetVersion), the stub removes exactly them, its ANSI calls
// taking UTF-8. The product lies below a directory whose UTF-8 path is longer than MAX_PATH bytes
// (fewer characters): the stub's own path is read whole. Where Wine reports Windows 7, the same
// names are refused, and a product named in ASCII alone is still written.
TEST(CorvelPackExe, The64BitStubRemovesNamesInEveryScript) {
    if (sizeof(void*) != 8) GTEST_SKIP() << "the 64-bit stub's case, run by the 64-bit build";
    Sandbox box;
    std::string deep = box.Path("");
    // Each component 40 Chinese characters (120 bytes): three of them pass MAX_PATH in bytes.
    std::string component;
    for (int i = 0; i < 20; ++i) component += "\xE4\xBA\xA7\xE5\x93\x81";
    for (int level = 0; level < 3; ++level) {
        deep += "\\" + component;
        ASSERT_TRUE(CreateDirectoryW(Wide(deep).c_str(), nullptr)) << GetLastError();
    }
    ASSERT_GT(deep.size(), static_cast<size_t>(MAX_PATH));
    const std::string name = kEveryScript;
    const std::string product = deep + "\\" + name;
    const std::string file = product + "\\" + name + ".txt";
    const std::string key = box.TestKey() + "\\" + name;
    ASSERT_TRUE(MakeWideProduct(product, file, key, name));
    const std::string manifest = R"({"productName": ")" + name + R"(", "files": [")" + JsonPath(file) +
                                 R"("], "directories": [")" + JsonPath(product) + R"("], "registry": [{"key": "HKCU\\)" +
                                 JsonPath(key) + R"(", "delete": 1, "values": [")" + name + R"("]}]})";
    ASSERT_TRUE(WriteFileBytes(box.Path("names.json"), manifest));
    const std::string output = deep + "\\uninst.exe";
    auto write = [&](const std::string& pack, const std::string& manifestPath, const std::string& to) {
        return RunTool(box, pack, "write --uninstaller " + Quoted(StubPath()) + " --manifest " + Quoted(manifestPath) +
                                      " --output " + Quoted(to));
    };
    {
        const std::string packOnWin7 = box.Path("pack-names-win7.exe");
        ASSERT_TRUE(CopyFileA(PackPath().c_str(), packOnWin7.c_str(), FALSE));
        ReportedVersion win7("pack-names-win7.exe", "win7");
        ToolRun refused = write(packOnWin7, box.Path("names.json"), box.Path("refused.exe"));
        EXPECT_EQ(2u, refused.exitCode);
        EXPECT_NE(std::string::npos, refused.err.find("is outside ASCII")) << refused.err;
        EXPECT_NE(std::string::npos, refused.err.find("--codepage N")) << refused.err;
        EXPECT_FALSE(PathExists(box.Path("refused.exe")));
        ASSERT_TRUE(WriteFileBytes(box.Path("ascii.json"), R"({"productName": "Plain", "files": ["C:\\Plain\\a.txt"]})"));
        ToolRun ascii = write(packOnWin7, box.Path("ascii.json"), box.Path("ascii.exe"));
        EXPECT_EQ(0u, ascii.exitCode) << ascii.err;
        EXPECT_EQ("", ascii.err);
    }
    // Before Windows 10 1903 (the version matrix's earlier 64-bit rows) the names are refused
    // where the prefix's version says so too.
    if (!corvel_system_runs_stubs_in_utf8()) {
        ToolRun refused = write(PackPath(), box.Path("names.json"), box.Path("refused.exe"));
        EXPECT_EQ(2u, refused.exitCode);
        EXPECT_NE(std::string::npos, refused.err.find("is outside ASCII")) << refused.err;
        return;
    }
    // corvel-pack.exe writes into the deep directory through a short path of it, as an ANSI program must.
    wchar_t shortDeep[MAX_PATH] = {};
    ASSERT_GT(GetShortPathNameW(Wide(deep).c_str(), shortDeep, MAX_PATH), 0u);
    char shortAnsi[MAX_PATH] = {};
    WideCharToMultiByte(CP_ACP, 0, shortDeep, -1, shortAnsi, MAX_PATH, nullptr, nullptr);
    ToolRun written = write(PackPath(), box.Path("names.json"), std::string(shortAnsi) + "\\uninst.exe");
    ASSERT_EQ(0u, written.exitCode) << written.err;
    EXPECT_EQ("", written.err);
    ASSERT_TRUE(WideFileExists(output));

    // Started by its long name, as the list of installed programs would start it.
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    std::wstring commandLine = L"\"" + Wide(output) + L"\" /SILENT /NOREMOVE";
    ASSERT_TRUE(CreateProcessW(Wide(output).c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &process));
    DWORD exitCode = 0;
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.hProcess, kExitTimeoutMs));
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    EXPECT_EQ(1u, exitCode);
    EXPECT_FALSE(WideFileExists(file));
    EXPECT_FALSE(WideFileExists(product));
    EXPECT_FALSE(WideKeyExists(key));
    EXPECT_TRUE(WideKeyExists(box.TestKey()));
    EXPECT_TRUE(WideFileExists(output));

    DeleteFileW(Wide(output).c_str());
    for (int level = 0; level < 3; ++level) {
        RemoveDirectoryW(Wide(deep).c_str());
        deep.resize(deep.rfind('\\'));
    }
}

namespace {

std::string Utf8(const std::wstring& wide) {
    int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &utf8[0], bytes, nullptr, nullptr);
    return utf8;
}

BOOL CALLBACK AddWindowText(HWND window, LPARAM into) {
    // WM_GETTEXT itself: GetWindowText does not ask another process's controls.
    static wchar_t text[65536];
    DWORD_PTR got = 0;
    text[0] = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, 65536, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000, &got);
    *reinterpret_cast<std::wstring*>(into) += std::wstring(text) + L"\n";
    return TRUE;
}

// The texts of a window and of its child windows.
std::wstring WindowTexts(HWND window) {
    std::wstring texts;
    AddWindowText(window, reinterpret_cast<LPARAM>(&texts));
    EnumChildWindows(window, AddWindowText, reinterpret_cast<LPARAM>(&texts));
    return texts;
}

}  // namespace

// The 64-bit stub's windows with names in every script: the question and the progress window
// carry the product's name, and the Details text names each file that this test holds open, one
// per script, so that the run cannot remove it. Pictures to look at: <build>/screenshots/
// every-script-question.png, every-script-progress.png, every-script-details.png.
TEST(CorvelPackExe, The64BitStubsWindowsShowNamesInEveryScript) {
    if (sizeof(void*) != 8) GTEST_SKIP() << "the 64-bit stub's case, run by the 64-bit build";
    if (!corvel_system_runs_stubs_in_utf8()) GTEST_SKIP() << "names outside ASCII are refused here";
    Sandbox box;
    // Straight below C:\, so that the whole names fit into the Details dialog's width.
    const std::string product = std::string("C:\\") + kEveryScript + " details";
    RemoveDirectoryW(Wide(product).c_str());
    const char* scripts[] = {"\xE4\xBA\xA7\xE5\x93\x81", "\xD0\x9F\xD1\x80\xD0\xBE\xD0\xB4\xD1\x83\xD0\xBA\xD1\x82",
                             "\xCE\xA0\xCF\x81\xCE\xBF\xCF\x8A\xCF\x8C\xCE\xBD", "\xF0\x9F\x93\xA6"};
    ASSERT_TRUE(CreateDirectoryW(Wide(product).c_str(), nullptr)) << GetLastError();
    std::vector<HANDLE> held;
    std::string files;
    for (const char* name : scripts) {
        const std::string file = product + "\\" + name + ".txt";
        held.push_back(CreateFileW(Wide(file).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_NE(INVALID_HANDLE_VALUE, held.back()) << GetLastError();
        files += (files.empty() ? "\"" : ", \"") + JsonPath(file) + "\"";
    }
    // A name of its own: the product's single-instance mutex is named after it, and the test that
    // removes these names silently may run at the same time.
    ASSERT_TRUE(WriteFileBytes(box.Path("names.json"), std::string(R"({"productName": ")") + kEveryScript +
                                                           " (Details)" + R"(", "files": [)" + files + R"(], "directories": [")" +
                                                           JsonPath(product) + R"("]})"));
    const std::string output = box.Path("uninst.exe");
    ToolRun written = RunTool(box, PackPath(), "write --uninstaller " + Quoted(StubPath()) + " --manifest " +
                                                   Quoted(box.Path("names.json")) + " --output " + Quoted(output));
    ASSERT_EQ(0u, written.exitCode) << written.err;

    std::wstring question, progress, details;
    Answers answers;
    answers.observer = [&](const DriveEvent& event) {
        if (event.step == DriveStep::kAsked && question.empty()) {
            question = WindowTexts(event.window);
            SaveWindowScreenshot(event.window, "every-script-question");
        } else if (event.step == DriveStep::kFinished) {
            progress = WindowTexts(event.window);
            SaveWindowScreenshot(event.window, "every-script-progress");
        } else if (event.step == DriveStep::kDetailsOpen) {
            details = WindowTexts(GetDlgItem(event.window, IDC_DETAILS_TEXT));
            SaveWindowScreenshot(event.window, "every-script-details");
        }
    };
    ChildProcess run;
    ASSERT_TRUE(run.Start(output, ""));
    DrivenRun driven = DriveWindowedRun(run, answers);
    for (HANDLE h : held) CloseHandle(h);
    EXPECT_TRUE(driven.finished);
    EXPECT_TRUE(driven.detailsShown);
    const std::wstring name = Wide(kEveryScript);
    EXPECT_NE(std::wstring::npos, question.find(name));
    EXPECT_NE(std::wstring::npos, progress.find(name));
    for (const char* script : scripts)
        EXPECT_NE(std::wstring::npos, details.find(Wide(product + "\\" + script + ".txt"))) << script << " in " << Utf8(details);
    for (const char* script : scripts) DeleteFileW(Wide(product + "\\" + script + ".txt").c_str());
    RemoveDirectoryW(Wide(product).c_str());
}

#ifdef CORVEL_PACK32_UNIX_PATH
namespace {

// HKLM\...\CurrentVersion's text value in the 64-bit view or, with view32, in the 32-bit one.
std::string CurrentVersionTextOfView(const char* name, bool view32) {
    char value[MAX_PATH] = {};
    DWORD size = sizeof value - 1;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", 0,
                      KEY_READ | (view32 ? KEY_WOW64_32KEY : 0), &key) == ERROR_SUCCESS) {
        RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
        RegCloseKey(key);
    }
    return value;
}

}  // namespace

// Both corvel-pack.exe builds in the 64-bit prefix, the 32-bit one under WoW64, with each width
// of stub. For the 64-bit stub the built-in folders are the 64-bit ones whichever tool asks, and
// ${SYSDIR} is System32, which the 32-bit tool warns about (its own copies there went to
// SysWOW64); a 32-bit stub's ${PROGRAMFILES} is the 32-bit folder, and a 32-bit stub that lists
// the 64-bit Program Files is warned about by either tool.
TEST(CorvelPackExe, BothToolBuildsWriteForEitherStubWidthUnderWow64) {
    Sandbox box;
    const std::string pack32 = WinePathOfUnix(CORVEL_PACK32_UNIX_PATH), stub32 = WinePathOfUnix(CORVEL_STUB32_UNIX_PATH);
    const std::string programFiles64 = CurrentVersionTextOfView("ProgramFilesDir", false);
    const std::string commonFiles64 = CurrentVersionTextOfView("CommonFilesDir", false);
    const std::string programFiles32 = CurrentVersionTextOfView("ProgramFilesDir", true);
    ASSERT_NE(programFiles64, programFiles32) << "not a 64-bit prefix";
    char systemDir[MAX_PATH] = {};
    ASSERT_GT(GetSystemDirectoryA(systemDir, MAX_PATH), 0u);
    const std::string builtIns = R"(["${PROGRAMFILES}\\P\\a.txt", "${COMMONFILES}\\P\\b.dll", "${SYSDIR}\\p.dll"])";
    const std::string listed64 = "[\"" + JsonPath(programFiles64) + R"(\\P\\a.txt"])";
    const char kSysdirWarning[] = "%WINDIR%\\Sysnative";
    const std::string programFilesWarning = "a 32-bit stub lists " + programFiles64 + ",";
    struct Case {
        const char* what;
        std::string pack, stub, files;
        std::vector<std::string> want;
        std::string warning;  // empty: none at all
    } cases[] = {
        {"32-bit tool, 64-bit stub", pack32, StubPath(), builtIns,
         {programFiles64 + "\\P\\a.txt", commonFiles64 + "\\P\\b.dll", std::string(systemDir) + "\\p.dll"}, kSysdirWarning},
        {"64-bit tool, 64-bit stub", PackPath(), StubPath(), builtIns,
         {programFiles64 + "\\P\\a.txt", commonFiles64 + "\\P\\b.dll", std::string(systemDir) + "\\p.dll"}, ""},
        {"32-bit tool, 32-bit stub", pack32, stub32, R"(["${PROGRAMFILES}\\P\\a.txt"])", {programFiles32 + "\\P\\a.txt"}, ""},
        {"32-bit tool, 32-bit stub listing the 64-bit folder", pack32, stub32, listed64, {programFiles64 + "\\P\\a.txt"},
         programFilesWarning},
        {"64-bit tool, 32-bit stub listing the 64-bit folder", PackPath(), stub32, listed64, {programFiles64 + "\\P\\a.txt"},
         programFilesWarning},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string manifest = box.Path("m" + std::to_string(++n) + ".json"), output = box.Path("u" + std::to_string(n) + ".exe");
        ASSERT_TRUE(WriteFileBytes(manifest, R"({"productName": "Views", "files": )" + c.files + "}"));
        ToolRun run = RunTool(box, c.pack, "write --uninstaller " + Quoted(c.stub) + " --manifest " + Quoted(manifest) +
                                               " --output " + Quoted(output));
        ASSERT_EQ(0u, run.exitCode) << run.err;
        if (c.warning.empty()) EXPECT_EQ("", run.err);
        else EXPECT_NE(std::string::npos, run.err.find(c.warning)) << run.err;
        ReadBack back;
        ASSERT_TRUE(back.Read(output));
        EXPECT_EQ(c.want.size(), corvel_info_count(back.info, CORVEL_LIST_FILES));
        for (const std::string& file : c.want)
            EXPECT_TRUE(corvel_info_contains(back.info, CORVEL_LIST_FILES, file.c_str())) << file << " in " << run.err;
    }
}
// The names of the 64-bit stub's case, each script alone, for the 32-bit stub in code page 1252
// (given, and the prefix's own): refused, naming the character and the code page, nothing written.
TEST(CorvelPackExe, A32BitStubsWriteIn1252RefusesNamesOfEveryOtherScript) {
    Sandbox box;
    const std::string stub32 = WinePathOfUnix(CORVEL_STUB32_UNIX_PATH);
    const struct {
        const char* script;
        const char* name;
        const char* character;
    } names[] = {
        {"Chinese", "\xE4\xBA\xA7\xE5\x93\x81", "U+4EA7"},
        {"Cyrillic", "\xD0\x9F\xD1\x80\xD0\xBE\xD0\xB4\xD1\x83\xD0\xBA\xD1\x82", "U+041F"},
        {"Greek", "\xCE\xA0\xCF\x81\xCE\xBF\xCF\x8A\xCF\x8C\xCE\xBD", "U+03A0"},
        {"beyond the Basic Multilingual Plane", "\xF0\x9F\x93\xA6", "U+1F4E6"},
    };
    std::vector<std::string> options = {" --codepage 1252"};
    if (GetACP() == 1252) options.push_back("");
    int n = 0;
    for (const auto& name : names)
        for (const std::string& option : options) {
            SCOPED_TRACE(std::string(name.script) + option);
            const std::string manifest = box.Path("m" + std::to_string(++n) + ".json"), output = box.Path("u" + std::to_string(n) + ".exe");
            ASSERT_TRUE(WriteFileBytes(manifest, std::string(R"({"productName": "P", "files": ["C:\\P\\)") + name.name + R"(.txt"]})"));
            ToolRun run = RunTool(box, PackPath(), "write --uninstaller " + Quoted(stub32) + " --manifest " + Quoted(manifest) +
                                                       " --output " + Quoted(output) + option);
            EXPECT_EQ(2u, run.exitCode);
            EXPECT_NE(std::string::npos, run.err.find(std::string("character ") + name.character)) << run.err;
            EXPECT_NE(std::string::npos, run.err.find("has no byte in code page 1252")) << run.err;
            EXPECT_FALSE(PathExists(output));
        }
}
#endif
