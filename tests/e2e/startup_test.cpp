// Start-up of the real uninstaller under Wine: every early stop with its box and exit code, the
// switches, the single-instance mutex, the confirmation and the pre-uninstall program.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>

#include "tests/support/probe.h"
#include "tests/support/scenario.h"
#include "tools/driver/window_driver.h"

using namespace corvel_test;

namespace {

// The three messages split by cause: the first when the executable cannot be opened for reading,
// the second when the stored offset lies past the start of the file's last four bytes, the third
// when the payload is reached but does not unwrap or parse. The tests compare them with the whole
// box text.
const char kCannotRead[] = "Couldn't read uninstallation information. Aborting.";
const char kOutOfMemory[] = "Out of memory. Aborting.";
const char kCorrupt[] = "Uninstallation information corrupt. Aborting.";

// Compared with the complete list read from a box, so a missing, additional or reordered button
// fails the test.
const std::vector<int> kOkOnly = {IDOK};
const std::vector<int> kYesNo = {IDYES, IDNO};

std::string ConfirmationText(const std::string& productName) {
    return "This will remove " + productName + " from your system, do you want to continue?";
}

// Spells a number as the uninstaller's tail stores it, lowest byte first: 0x00012345 becomes the
// bytes 45 23 01 00. The cast keeps just the low eight bits of each shifted value.
std::string LittleEndian32(uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
    return bytes;
}

// A product with one listed file, so that a run that gets past start-up has work to do.
std::string AddReadme(Scenario& s) { return s.AddFile("app\\readme.txt", "readme"); }

// A silent run that gets past start-up completes with exit code 1; every stop in start-up
// gives 0.
constexpr DWORD kCompletedRun = 1;

// A windowed run that must stop with one error box: reads it, presses OK, expects exit code 0
// and no further window.
void ExpectErrorBoxThenStop(const std::string& uninstaller, const std::string& message) {
    // An ASSERT that fails in here returns from this helper alone, so a calling loop still goes on
    // to its next step.
    ChildProcess run = RunUninstaller(uninstaller);
    ASSERT_TRUE(run.IsStarted());
    HWND box = WaitForWindow(run.Id(), kUninstallerCaption, kWindowTimeoutMs);
    ASSERT_NE(nullptr, box) << "no message box";
    MessageBoxContent content = ReadMessageBox(box);
    EXPECT_EQ(message, content.text);
    EXPECT_EQ(kUninstallerCaption, content.caption);
    EXPECT_EQ(kOkOnly, content.buttons);
    EXPECT_TRUE(content.icon == BoxIcon::Error)
        << "icon " << BoxIconName(content.icon);
    // Start-up boxes stand alone with no owner window, unlike the shared-file question, which the
    // progress window owns.
    EXPECT_EQ(nullptr, content.owner);
    ASSERT_TRUE(PressButton(box, IDOK));
    ASSERT_TRUE(WaitForWindowGone(box, kWindowTimeoutMs));
    WatchedExit exit = WaitForExitWatchingWindows(run, kExitTimeoutMs);
    ASSERT_TRUE(exit.exited);
    EXPECT_EQ(0u, exit.exitCode);
}

// A windowed run that must get to the confirmation: reads its text into *text, answers No and
// expects exit code 0.
void DeclineConfirmation(const std::string& uninstaller, const std::string& arguments, std::string* text) {
    ChildProcess run = RunUninstaller(uninstaller, arguments);
    HWND question = WaitForWindow(run.Id(), kUninstallerCaption, kWindowTimeoutMs);
    ASSERT_NE(nullptr, question) << "no confirmation in a windowed run";
    *text = ReadMessageBox(question).text;
    ASSERT_TRUE(PressButton(question, IDNO));
    // A start value that is neither 0 nor 1, so a code that was never filled in cannot pass for
    // one of the uninstaller's exit codes.
    DWORD code = 99;
    ASSERT_TRUE(run.WaitForExit(kExitTimeoutMs, &code));
    EXPECT_EQ(0u, code);
}

// A run that must end without showing any window, with the given exit code.
void ExpectQuietExit(const std::string& uninstaller, const std::string& arguments, DWORD wantedCode,
                     const std::string& workingDirectory = "") {
    ChildProcess run = RunUninstaller(uninstaller, arguments, workingDirectory);
    ASSERT_TRUE(run.IsStarted());
    EXPECT_TRUE(QuietlyExitedWith(WaitForExitWatchingWindows(run, kExitTimeoutMs), wantedCode));
}

// The header line holds three fields parted by NUL bytes and ends with CR LF; with empty code and
// program the name is followed by NUL NUL CR LF. The NULs are built with std::string(1, '\0')
// because appending the literal "\0" would add nothing.
std::string HeaderLineOf(const std::string& name, const std::string& code, const std::string& program) {
    return name + std::string(1, '\0') + code + std::string(1, '\0') + program + "\r\n";
}

// The order matters: a script with Backups before Shared is refused. Registry comes last so that a
// test can append the bytes of a registry tree directly after its header.
const std::string kEmptySections = "Shared:\r\nBackups:\r\nFiles:\r\nDirectories:\r\nRegistry:\r\n";

}  // namespace

// Files whose tail does not hold intact uninstallation information. Columns: what is wrong,
// the executable's tail after the built uninstaller's bytes (given the uninstaller's size),
// the message.
TEST(StartupStops, DamagedTailShowsItsMessageAndEndsWithZero) {
    Scenario s;
    const Sandbox& box = s.Box();
    // The sound payload is built from the inside out: script, inner layer, outer layer. Each row
    // below damages one part of it, so the row's message can be put down to that part.
    std::string script = HeaderLineOf(box.ProductName(), "", "") + kEmptySections;
    LayerKeys keys;
    std::string inner = WrapLayer(script, keys.innerStep, keys.innerBase);
    std::string payload = WrapLayer(inner, keys.outerStep, keys.outerBase);
    // The payload begins right after the built uninstaller's bytes, so its offset is the size of
    // that executable. These four bytes must be the last in the file.
    auto withOffset = [](uint32_t exeSize, const std::string& body) { return body + LittleEndian32(exeSize); };
    // Takes the bytes by value, so the sound original stays intact for the other rows. Flipping
    // one bit guarantees that the byte really differs, whatever it held.
    auto changed = [](std::string bytes, size_t index) {
        bytes[index] = static_cast<char>(bytes[index] ^ 0x01);
        return bytes;
    };
    // Damaged before the outer layer is put around it, so the outer layer is sound and only the
    // inner one can give the fault away.
    std::string brokenInner = changed(inner, 0);

    // The tail is a function because most rows need the executable's size for their offset, and
    // that is read only after the table is set up.
    struct Case {
        const char* what;
        std::function<std::string(uint32_t exeSize)> tail;
        const char* message;
    };
    // With an executable of n bytes and a payload of p, the file has n + p + 4 bytes. For n = 1000
    // and p = 200, offset 1200 points at the last four bytes and leaves an empty payload, which is
    // corrupt; 1201 is already past that point and gives the out-of-memory message. Offset 0 is in
    // range, so the whole executable is taken as payload and found corrupt.
    const Case cases[] = {
        {"offset inside the last four bytes",
         [&](uint32_t n) { return payload + LittleEndian32(n + static_cast<uint32_t>(payload.size()) + 1); },
         kOutOfMemory},
        {"offset beyond the end", [&](uint32_t) { return payload + LittleEndian32(0xFFFFFFF0u); }, kOutOfMemory},
        {"offset at the last four bytes: empty payload",
         [&](uint32_t n) { return payload + LittleEndian32(n + static_cast<uint32_t>(payload.size())); }, kCorrupt},
        {"last four bytes zero: the whole executable as payload", [&](uint32_t) { return payload + LittleEndian32(0); },
         kCorrupt},
        {"payload of 19 bytes", [&](uint32_t n) { return withOffset(n, payload.substr(0, 19)); }, kCorrupt},
        {"outer body byte changed", [&](uint32_t n) { return withOffset(n, changed(payload, 3)); }, kCorrupt},
        {"outer step byte changed", [&](uint32_t n) { return withOffset(n, changed(payload, payload.size() - 10)); },
         kCorrupt},
        {"outer check byte changed", [&](uint32_t n) { return withOffset(n, changed(payload, payload.size() - 1)); },
         kCorrupt},
        {"inner body byte changed",
         [&](uint32_t n) { return withOffset(n, WrapLayer(brokenInner, keys.outerStep, keys.outerBase)); }, kCorrupt},
        {"inner check byte changed",
         [&](uint32_t n) {
             // The index is counted from the end because the script in front varies in length with
             // the product's name. The changed inner layer then gets a sound outer one.
             return withOffset(n, WrapLayer(changed(inner, inner.size() - 8), keys.outerStep, keys.outerBase));
         },
         kCorrupt},
        {"intact layers around an empty script",
         [&](uint32_t n) { return withOffset(n, WrapPayload("", 1, 2, 3, 4)); }, kCorrupt},
    };
    uint32_t exeSize = static_cast<uint32_t>(BuiltUninstallerBytes().size());
    // A size of zero would mean that the built uninstaller was not read, and every offset computed
    // from it would be meaningless.
    ASSERT_NE(0u, exeSize);
    AddReadme(s);
    // Installs the product once; the loop then writes its own damaged uninstaller for each row.
    ASSERT_TRUE(s.InstallAt(s.Path("uninst.exe")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string uninstaller = box.Path("uninst.exe");
        ASSERT_TRUE(WriteUninstallerWithTail(uninstaller, c.tail(exeSize)));
        ExpectErrorBoxThenStop(uninstaller, c.message);
        // The same file again, silently: no box this time, and code 0 rather than 1 shows that the
        // run stopped in start-up.
        ExpectQuietExit(uninstaller, "/SILENT", 0);
    }
    s.ExpectSentinelsUnchanged();
}

// A file cut short: its last four bytes are now whatever stood before them, and the offset they
// make decides the message.
TEST(StartupStops, TruncatedUninstallerIsRefused) {
    Scenario s;
    const Sandbox& box = s.Box();
    AddReadme(s);
    ScriptContents& contents = s.Contents();
    std::string whole = box.Path("whole.exe");
    ASSERT_TRUE(s.InstallAt(whole));
    std::string bytes = ReadFileOrEmpty(whole);
    // Cutting one byte moves the last payload byte into the offset: payload byte AB before an
    // offset of 0x00012345 leaves AB 45 23 01, read as 0x012345AB. Cutting four drops the offset
    // whole, so the last four payload bytes take its place; cutting nine reaches further into the
    // payload.
    for (size_t cut : {1u, 4u, 9u}) {
        SCOPED_TRACE("cut " + std::to_string(cut));
        std::string kept = bytes.substr(0, bytes.size() - cut);
        uint32_t offset = 0;
        memcpy(&offset, kept.data() + kept.size() - 4, 4);
        // The highest offset still in range is the position of the last four bytes themselves.
        // With 1000 bytes kept, 996 means an empty payload and so corrupt, while 997 gives the
        // out-of-memory message. The value depends on the payload's bytes, so the expected message
        // is worked out here and not fixed in a table.
        const char* message = offset > kept.size() - 4 ? kOutOfMemory : kCorrupt;
        std::string uninstaller = box.Path("cut.exe");
        ASSERT_TRUE(WriteFileBytes(uninstaller, kept));
        ExpectErrorBoxThenStop(uninstaller, message);
    }
    // The listed file is still there, so none of the refused runs went on to removing anything.
    EXPECT_TRUE(FileExists(contents.files[0]));
    s.ExpectSentinelsUnchanged();
}

// Intact layers around a script whose sections or registry tree lack their form. Columns: what
// is wrong, the script after its header line.
TEST(StartupStops, MalformedScriptIsCorrupt) {
    Scenario s;
    const Sandbox& box = s.Box();
    struct Case {
        const char* what;
        std::string afterHeader;
    };
    // Four roots with nothing in them, eight zero bytes each. One byte less leaves the last root
    // incomplete, which a row below checks with 31.
    const std::string emptyTree(32, '\0');
    // Strings with NUL bytes are given their length, since the constructor would otherwise stop at
    // the first NUL. The row with the value count is 4 + 28 = 32 bytes long, as many as the valid
    // empty tree, so the count alone makes it wrong.
    const Case cases[] = {
        {"no section headers", ""},
        {"no Files header", "Shared:\r\nBackups:\r\nDirectories:\r\nRegistry:\r\n" + emptyTree},
        {"Backups before Shared", "Backups:\r\nShared:\r\nFiles:\r\nDirectories:\r\nRegistry:\r\n" + emptyTree},
        {"header without its CR", "Shared:\r\nBackups:\nFiles:\r\nDirectories:\r\nRegistry:\r\n" + emptyTree},
        {"registry tree of three bytes", kEmptySections + std::string(3, '\0')},
        {"registry tree one byte short", kEmptySections + std::string(31, '\0')},
        {"value count beyond the bytes", kEmptySections + std::string("\0\0\0\x05", 4) + std::string(28, '\0')},
        {"subkey name without its NUL",
         kEmptySections + std::string(4, '\0') + std::string("\0\0\0\x01", 4) + std::string("\0\0\0\x01Key", 7)},
    };
    AddReadme(s);
    ASSERT_TRUE(s.InstallAt(s.Path("uninst.exe")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string uninstaller = box.Path("uninst.exe");
        // The header line is well formed in each row, so a refusal can only come from the part
        // after it.
        ASSERT_TRUE(WriteUninstallerWithScript(uninstaller, HeaderLineOf(box.ProductName(), "", "") + c.afterHeader));
        ExpectErrorBoxThenStop(uninstaller, kCorrupt);
        ExpectQuietExit(uninstaller, "/SILENT", 0);
    }
    s.ExpectSentinelsUnchanged();
}

// The well-formed neighbours of the cases above get past the check (and to the confirmation).
TEST(StartupStops, WellFormedScriptsReachTheConfirmation) {
    Scenario s;
    const Sandbox& box = s.Box();
    const char* cases[] = {"", "four empty roots", "bytes after the fourth root"};
    // The registry section may be empty or hold all four roots, and bytes after the fourth root
    // are ignored: the last entry is 36 bytes long and still accepted.
    const std::string trees[] = {"", std::string(32, '\0'), std::string(32, '\0') + "tail"};
    AddReadme(s);
    ASSERT_TRUE(s.InstallAt(s.Path("uninst.exe")));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(cases[i][0] ? cases[i] : "empty registry section");
        std::string uninstaller = box.Path("uninst.exe");
        ASSERT_TRUE(WriteUninstallerWithScript(uninstaller, HeaderLineOf(box.ProductName(), "", "") + kEmptySections + trees[i]));
        std::string text;
        // Answering No ends the run before any removal, so the product is still in place for the
        // next round.
        ASSERT_NO_FATAL_FAILURE(DeclineConfirmation(uninstaller, "", &text));
        EXPECT_EQ(ConfirmationText(box.ProductName()), text);
    }
    s.ExpectSentinelsUnchanged();
}

// Another process holds the executable with delete access: it still starts, but opening it
// for reading while sharing only reading is refused.
TEST(StartupStops, UnreadableOwnFile) {
    Scenario s;
    const Sandbox& box = s.Box();
    AddReadme(s);
    ScriptContents& contents = s.Contents();
    std::string uninstaller = box.Path("app\\uninst.exe");
    ASSERT_TRUE(s.InstallAt(uninstaller));
    // Taken only after the install has written the file, and kept through both the windowed and
    // the silent run.
    HeldOpenFile holder(uninstaller, HoldMode::kDeleteAccess);
    ASSERT_TRUE(holder.IsHeld());
    ExpectErrorBoxThenStop(uninstaller, kCannotRead);
    ExpectQuietExit(uninstaller, "/SILENT", 0);
    holder.Release();
    EXPECT_TRUE(FileExists(contents.files[0]));
    s.ExpectSentinelsUnchanged();
}

// Checks the question's text, caption, buttons, icon and missing owner, then that No ends the run
// before the pre-uninstall program starts and before any file is removed.
TEST(StartupConfirmation, AskedWithProductNameAndNoEndsWithZero) {
    Scenario s;
    const Sandbox& box = s.Box();
    // A reference into the scenario, so the file added by AddReadme below shows up in
    // contents.files[0].
    const ScriptContents& contents = s.Contents();
    AddReadme(s);
    std::string probe = s.AddPreUninstallProbe("app\\exit3.exe");
    std::string uninstaller = box.Path("app\\uninst.exe");
    ASSERT_TRUE(s.InstallAt(uninstaller));

    ChildProcess run = RunUninstaller(uninstaller);
    HWND question = WaitForWindow(run.Id(), kUninstallerCaption, kWindowTimeoutMs);
    ASSERT_NE(nullptr, question);
    MessageBoxContent content = ReadMessageBox(question);
    EXPECT_EQ(ConfirmationText(contents.productName), content.text);
    EXPECT_EQ(kUninstallerCaption, content.caption);
    EXPECT_EQ(kYesNo, content.buttons);
    EXPECT_TRUE(content.icon == BoxIcon::Question)
        << "icon " << BoxIconName(content.icon);
    EXPECT_EQ(nullptr, content.owner);
    ASSERT_TRUE(PressButton(question, IDNO));
    // The answered question must be gone before the watch for windows begins, or it could be
    // counted as a window after No.
    ASSERT_TRUE(WaitForWindowGone(question, kWindowTimeoutMs));
    WatchedExit exit = WaitForExitWatchingWindows(run, kExitTimeoutMs);
    ASSERT_TRUE(exit.exited);
    EXPECT_EQ(0u, exit.exitCode);
    // The message is evaluated only when the check fails, and then the list has at least one
    // caption, so index 0 is valid.
    EXPECT_TRUE(exit.windowCaptions.empty()) << "a window after No: " << exit.windowCaptions[0];
    EXPECT_FALSE(ReadProbeTrace(probe).ran) << "the pre-uninstall program ran after No";
    EXPECT_TRUE(FileExists(contents.files[0]));
    s.ExpectSentinelsUnchanged();
}

// Yes leads to the pre-uninstall program, and because that one ends with 3 and not 0, on to the
// progress window and the removal of the listed file.
TEST(StartupConfirmation, YesGoesOnToThePreUninstallProgram) {
    Scenario s;
    const Sandbox& box = s.Box();
    const ScriptContents& contents = s.Contents();
    AddReadme(s);
    std::string probe = s.AddPreUninstallProbe("app\\exit3.exe");
    std::string uninstaller = box.Path("app\\uninst.exe");
    ASSERT_TRUE(s.InstallAt(uninstaller));

    ChildProcess run = RunUninstaller(uninstaller, "/NOREMOVE");
    HWND question = WaitForWindow(run.Id(), kUninstallerCaption, kWindowTimeoutMs);
    ASSERT_NE(nullptr, question);
    ASSERT_TRUE(PressButton(question, IDYES));
    // Question and progress window share a caption, so without this wait the next search could
    // find the question again.
    ASSERT_TRUE(WaitForWindowGone(question, kWindowTimeoutMs));
    // The progress window that follows has the same caption.
    HWND progress = WaitForWindow(run.Id(), kUninstallerCaption, kWindowTimeoutMs);
    // Read before the check of the window handle, so that a run without a progress window still
    // reports whether the program was started.
    EXPECT_TRUE(ReadProbeTrace(probe).ran);
    ASSERT_NE(nullptr, progress);
    PostCloseRequest(progress);
    DWORD code = 99;
    ASSERT_TRUE(run.WaitForExit(kExitTimeoutMs, &code));
    EXPECT_EQ(kCompletedRun, code);
    EXPECT_FALSE(FileExists(contents.files[0]));
    s.ExpectSentinelsUnchanged();
}

// Columns: the text after the program's path on the command line, whether that makes a silent run.
TEST(StartupSwitches, SilentIsAnyCaseSubstringAnywhere) {
    Scenario s;
    const Sandbox& box = s.Box();
    AddReadme(s);
    std::string uninstaller = box.Path("uninst.exe");
    ASSERT_TRUE(s.InstallAt(uninstaller));
    struct Case {
        const char* arguments;
        bool silent;
    };
    // The switch is looked for as plain text: inside quotes, glued to another switch or with more
    // letters behind it, it still counts, while a blank within it or a shortened form does not.
    // Silent rows run to completion and therefore carry /NOREMOVE, which keeps uninst.exe for the
    // following rows; windowed rows are declined.
    const Case cases[] = {
        {"/silent /NOREMOVE", true},      {"/SilentAndMore /noremove", true}, {"\"x/SILENT\" /NOREMOVE", true},
        {"/NOREMOVE/SILENT", true},       {"", false},                        {"-SILENT", false},
        {"/SILEN T", false},              {"/S", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        std::string text;
        if (c.silent) {
            ExpectQuietExit(uninstaller, c.arguments, kCompletedRun);
        } else {
            ASSERT_NO_FATAL_FAILURE(DeclineConfirmation(uninstaller, c.arguments, &text));
        }
    }
    s.ExpectSentinelsUnchanged();
}

// Holds one uninstaller at its confirmation and starts others meanwhile. A copy for the same
// product must end with 0 and no window, one for another product must get to its question, and the
// copy must work once the first has ended.
TEST(StartupSingleInstance, SecondUninstallerOfTheSameProductEndsQuietly) {
    Scenario s;
    const Sandbox& box = s.Box();
    AddReadme(s);
    ScriptContents& contents = s.Contents();
    std::string first = box.Path("app\\uninst.exe");
    // A different file with the same contents, so that the product and not the path of the
    // executable is what the two have in common.
    std::string second = box.Path("copy\\uninst.exe");
    ASSERT_TRUE(s.InstallAt(first));
    ASSERT_TRUE(WriteProductUninstaller(second, contents));
    // A copy that differs in the product name alone, so the name must be what lets this
    // uninstaller through.
    ScriptContents other = contents;
    other.productName = contents.productName + " Other";
    std::string unrelated = box.Path("other\\uninst.exe");
    ASSERT_TRUE(WriteProductUninstaller(unrelated, other));

    // Left unanswered until the checks below are done, so the first instance stays alive through
    // all of them.
    ChildProcess run = RunUninstaller(first);
    HWND question = WaitForWindow(run.Id(), kUninstallerCaption, kWindowTimeoutMs);
    ASSERT_NE(nullptr, question);
    {
        SCOPED_TRACE("windowed second instance");
        ExpectQuietExit(second, "", 0);
    }
    {
        SCOPED_TRACE("silent second instance");
        ExpectQuietExit(second, "/SILENT", 0);
    }
    {
        SCOPED_TRACE("another product is not held back");
        std::string text;
        ASSERT_NO_FATAL_FAILURE(DeclineConfirmation(unrelated, "", &text));
        EXPECT_EQ(ConfirmationText(other.productName), text);
    }
    // Ends the first instance; the wait that follows makes sure its process is gone before the
    // copy is tried again.
    ASSERT_TRUE(PressButton(question, IDNO));
    DWORD code = 99;
    ASSERT_TRUE(run.WaitForExit(kExitTimeoutMs, &code));
    EXPECT_EQ(0u, code);
    {
        SCOPED_TRACE("the mutex goes with the process that held it");
        std::string text;
        ASSERT_NO_FATAL_FAILURE(DeclineConfirmation(second, "", &text));
    }
    EXPECT_TRUE(FileExists(contents.files[0]));
    s.ExpectSentinelsUnchanged();
}

// Silent runs, so that nothing but the pre-uninstall step decides. Columns: the header's code,
// the program named in the header (relative to the sandbox; the probes installed are
// exit0.exe, exit3.exe and "pre dir\exit4.exe"), whether the probe that the name means writes
// a trace, whether the run stops.
TEST(StartupPreUninstall, ExitCodeAndHeaderCodeDecide) {
    Scenario s;
    const Sandbox& box = s.Box();
    for (const char* name : {"exit0.exe", "exit3.exe", "pre dir\\exit4.exe"}) ASSERT_TRUE(InstallProbe(box.Path(name)));
    struct Case {
        const char* code;
        const char* program;
        const char* tracedProbe;  // the probe expected to run, or null
        bool stops;
    };
    // The codes "100", "101" and the empty one keep the program from starting; they are compared
    // as exact text, so "100 " with a blank starts it. A started program that ends with 0 stops
    // the run, and 3 or 4 lets it go on. Code "1" with exit0.exe therefore gives a trace, exit
    // code 0 and a kept file; with exit3.exe a trace, exit code 1 and a removed file. A program
    // that cannot be started does not stop the run.
    const Case cases[] = {
        {"1", "exit0.exe", "exit0.exe", true},
        {"1", "exit3.exe", "exit3.exe", false},
        {"102", "exit0.exe", "exit0.exe", true},
        {"1", "missing.exe", nullptr, false},
        {"100", "exit0.exe", nullptr, false},
        {"101", "exit0.exe", nullptr, false},
        {"", "exit0.exe", nullptr, false},
        {"100 ", "exit0.exe", "exit0.exe", true},
        {"1", "pre dir\\exit4.exe", "pre dir\\exit4.exe", false},
        // Never looked up under another name: no extension added, no splitting at a blank.
        {"1", "exit0", nullptr, false},
        {"1", "exit0.exe x", nullptr, false},
        {"1", "pre dir", nullptr, false},
    };
    AddReadme(s);
    ASSERT_TRUE(s.InstallAt(s.Path("uninst.exe")));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("code \"") + c.code + "\", program \"" + c.program + "\"");
        // Traces of earlier rows must go, or a probe that did not run in this row would seem to
        // have run.
        for (const char* probe : {"exit0.exe", "exit3.exe", "pre dir\\exit4.exe"}) DeleteFileA(ProbeTracePath(box.Path(probe)).c_str());
        // A copy, so that the code and program set for this row do not carry over into the
        // scenario.
        ScriptContents contents = s.Contents();
        // A row whose run went on has removed this file, so it is written anew to give the check
        // at the end of the row its meaning.
        ASSERT_TRUE(WriteFileBytes(contents.files[0], "readme"));
        contents.preUninstallCode = c.code;
        contents.preUninstallProgram = box.Path(c.program);
        std::string uninstaller = box.Path("app\\uninst.exe");
        ASSERT_TRUE(WriteProductUninstaller(uninstaller, contents));
        ExpectQuietExit(uninstaller, "/SILENT /NOREMOVE", c.stops ? 0 : kCompletedRun);
        for (const char* probe : {"exit0.exe", "exit3.exe", "pre dir\\exit4.exe"}) {
            bool wanted = c.tracedProbe && std::string(c.tracedProbe) == probe;
            EXPECT_EQ(wanted, ReadProbeTrace(box.Path(probe)).ran) << probe;
        }
        EXPECT_EQ(c.stops, FileExists(contents.files[0])) << "the listed file tells whether the run went on";
    }
    s.ExpectSentinelsUnchanged();
}

// Covers header lines that lack the code, the program or both. The run must complete with 1, as
// the probe would have ended it with 0 had it been started.
TEST(StartupPreUninstall, EmptyFieldsNameNoProgram) {
    Scenario s;
    const Sandbox& box = s.Box();
    std::string probe = box.Path("exit0.exe");
    ASSERT_TRUE(InstallProbe(probe));
    // Columns: the header line; none of them names the probe as the program to run.
    const std::string headers[] = {
        box.ProductName() + "\r\n",
        box.ProductName() + std::string("\0" "1\0\r\n", 5),
        box.ProductName() + std::string("\0" "1\r\n", 4),
        box.ProductName() + std::string("\0\0", 2) + probe + "\r\n",
    };
    AddReadme(s);
    ASSERT_TRUE(s.InstallAt(s.Path("uninst.exe")));
    for (const std::string& header : headers) {
        // Prints the header with its NUL and CR LF bytes escaped, so that a failure shows which
        // row it belongs to.
        SCOPED_TRACE(testing::PrintToString(header));
        std::string uninstaller = box.Path("uninst.exe");
        ASSERT_TRUE(WriteUninstallerWithScript(uninstaller, header + kEmptySections));
        ExpectQuietExit(uninstaller, "/SILENT /NOREMOVE", kCompletedRun);
        EXPECT_FALSE(ReadProbeTrace(probe).ran);
    }
    s.ExpectSentinelsUnchanged();
}

// The program is started with no arguments, none of the uninstaller's environment and the
// uninstaller's current directory; in a windowed run only after Yes.
TEST(StartupPreUninstall, StartedBareInWindowedAndSilentRuns) {
    Scenario s;
    const Sandbox& box = s.Box();
    const ScriptContents& contents = s.Contents();
    AddReadme(s);
    // The probe ends with 0, so both runs stop in start-up and leave the product and its
    // uninstaller in place for the second round.
    std::string probe = s.AddPreUninstallProbe("pre dir\\exit0.exe");
    std::string uninstaller = box.Path("app\\uninst.exe");
    ASSERT_TRUE(s.InstallAt(uninstaller));
    // Set in this process, from which a child process inherits by default; seen again in the
    // probe's trace, it would show that the uninstaller passed its own environment on.
    ASSERT_TRUE(SetEnvironmentVariableA("CORVEL_TEST_MARKER", "inherited"));
    std::string workingDirectory = box.Path("app");

    for (bool silent : {true, false}) {
        SCOPED_TRACE(silent ? "silent" : "windowed");
        // Without this the trace of the silent round would still be there when the windowed round
        // checks that nothing was started before the answer.
        DeleteFileA(ProbeTracePath(probe).c_str());
        if (silent) {
            ExpectQuietExit(uninstaller, "/SILENT", 0, workingDirectory);
        } else {
            ChildProcess run = RunUninstaller(uninstaller, "", workingDirectory);
            HWND question = WaitForWindow(run.Id(), kUninstallerCaption, kWindowTimeoutMs);
            ASSERT_NE(nullptr, question);
            EXPECT_FALSE(ReadProbeTrace(probe).ran) << "started before the answer";
            PressButton(question, IDYES);
            ASSERT_TRUE(WaitForWindowGone(question, kWindowTimeoutMs));
            WatchedExit exit = WaitForExitWatchingWindows(run, kExitTimeoutMs);
            ASSERT_TRUE(exit.exited);
            EXPECT_EQ(0u, exit.exitCode);
        }
        ProbeTrace trace = ReadProbeTrace(probe);
        ASSERT_TRUE(trace.ran);
        // The command line may be the bare path or the path in quotes; anything after it would be
        // an argument.
        EXPECT_TRUE(trace.commandLine == probe || trace.commandLine == "\"" + probe + "\"")
            << "arguments given: " << trace.commandLine;
        EXPECT_EQ(workingDirectory, trace.currentDirectory);
        // Wine gives every process a few variables of its own (WINE..., SystemRoot,
        // SystemDrive) even from an empty block; nothing of the uninstaller's may come through.
        for (const std::string& variable : trace.environment) {
            // Takes the part before the first equals sign, and rfind with position 0 tests for a
            // prefix: "WINEPREFIX=x" gives "WINEPREFIX" and passes, "CORVEL_TEST_MARKER=inherited"
            // fails. An entry that begins with an equals sign gives an empty name and fails too.
            std::string name = variable.substr(0, variable.find('='));
            bool wines = name.rfind("WINE", 0) == 0 || name == "SystemRoot" || name == "SystemDrive";
            EXPECT_TRUE(wines) << "inherited: " << variable;
        }
    }
    EXPECT_TRUE(FileExists(contents.files[0]));
    s.ExpectSentinelsUnchanged();
}

// A quit message that reaches the uninstaller while it waits ends the wait as a stop; the
// program itself is left running.
TEST(StartupPreUninstall, QuitMessageWhileWaitingStops) {
    Scenario s;
    const Sandbox& box = s.Box();
    const ScriptContents& contents = s.Contents();
    AddReadme(s);
    std::string probe = s.AddPreUninstallProbe("hold3.exe");
    std::string uninstaller = box.Path("app\\uninst.exe");
    ASSERT_TRUE(s.InstallAt(uninstaller));

    ChildProcess run = RunUninstaller(uninstaller, "/SILENT /NOREMOVE");
    ASSERT_TRUE(run.IsStarted());
    ProbeTrace trace;
    // Polls for at most 500 times 20 ms, about ten seconds, until the trace shows that the program
    // is running; the trace also gives its process id.
    for (int i = 0; i < 500 && !(trace = ReadProbeTrace(probe)).ran; ++i) Sleep(20);
    ASSERT_TRUE(trace.ran);
    // SYNCHRONIZE is needed for the wait below and PROCESS_TERMINATE for ending the program. The
    // open handle also keeps the process id from being reused meanwhile.
    HANDLE probeProcess = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, trace.processId);
    ASSERT_NE(nullptr, probeProcess);
    // The thread has a message queue once it waits; until then posting fails.
    bool posted = false;
    // Tries for about five seconds and stops at the first success, so just one quit message is
    // posted.
    for (int i = 0; i < 500 && !posted; ++i) {
        posted = PostThreadMessageA(run.MainThreadId(), WM_QUIT, 0, 0);
        if (!posted) Sleep(10);
    }
    ASSERT_TRUE(posted);
    DWORD code = 99;
    EXPECT_TRUE(run.WaitForExit(10000, &code)) << "still waiting for the program";
    EXPECT_EQ(0u, code);
    // A wait of zero milliseconds only asks for the state: WAIT_TIMEOUT means that the program is
    // still running after the uninstaller has ended.
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(probeProcess, 0)) << "the program was ended";
    // The uninstaller leaves the program running, so the test has to end it itself.
    TerminateProcess(probeProcess, 0);
    CloseHandle(probeProcess);
    EXPECT_TRUE(FileExists(contents.files[0]));
    s.ExpectSentinelsUnchanged();
}
