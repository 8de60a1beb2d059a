// The registry stage and the registry side of the privilege gate, with the real registry and the
// real uninstaller: what goes, what stays, what the Details dialog lists.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/run_driver.h"
#include "tests/support/sentinel.h"

namespace corvel_test {
namespace {

const char kCompleted[] = "Uninstallation complete.";
const char kCompletedWithFailures[] = "Uninstallation complete.\nSome elements couldn't be removed.";
const char kKeysHeading[] = "Couldn't delete following registry keys:\r\n";

// The test's own key under HKEY_CURRENT_USER as the tree lists it: a chain of keys kept (flag 0).
RegistryKeyEntry& TestKeyEntry(ScriptContents& contents, const Sandbox& box) {
    std::vector<RegistryKeyEntry>* level = &contents.roots[kCurrentUser].subkeys;
    std::string path = box.TestKey();
    for (size_t start = 0;;) {
        size_t slash = path.find('\\', start);
        level->push_back(RegistryKeyEntry{0, path.substr(start, slash - start), {}, {}});
        if (slash == std::string::npos) return level->back();
        level = &level->back().subkeys;
        start = slash + 1;
    }
}

std::string FullPath(const Sandbox& box, const std::string& relative) {
    return "HKEY_CURRENT_USER\\" + box.TestKey() + "\\" + relative;
}

struct WindowedOutcome {
    std::string status;
    std::string details;  // the Details text, when the button was there
    bool detailsShown = false;
    DWORD exitCode = 0xFFFFFFFF;
};

// A windowed run answered Yes and taken to its end: the status, the Details text, then Close.
void RunWindowed(const std::string& uninstaller, WindowedOutcome* outcome) {
    ChildProcess run = RunUninstaller(uninstaller);
    ASSERT_TRUE(ConfirmRemoval(run));
    HWND progress = WaitForProgressWindow(run.Id());
    ASSERT_TRUE(progress);
    ASSERT_TRUE(WaitForCompletion(progress));
    outcome->status = ControlText(progress, IDC_STATUS);
    outcome->detailsShown = IsControlVisible(progress, IDC_DETAILS_BUTTON);
    if (outcome->detailsShown) {
        ASSERT_TRUE(PressButton(progress, IDC_DETAILS_BUTTON));
        HWND details = WaitForWindow(run.Id(), "Details", kWindowTimeoutMs);
        ASSERT_TRUE(details);
        outcome->details = ControlText(details, IDC_DETAILS_TEXT);
        ASSERT_TRUE(PressButton(details, IDOK));
        ASSERT_TRUE(WaitForWindowGone(details, kWindowTimeoutMs));
    }
    ASSERT_TRUE(PressButton(progress, IDC_CLOSE));
    WatchedExit exit = WaitForExitWatchingWindows(run, kExitTimeoutMs);
    ASSERT_TRUE(exit.exited);
    outcome->exitCode = exit.exitCode;
}

// Values directly under a predefined root and a key under HKEY_LOCAL_MACHINE are outside the
// sandbox: made fresh here and removed when the test ends.
class OutsideSandbox {
public:
    explicit OutsideSandbox(const Sandbox& box)
        : rootValue_("CorvelTest " + box.Name()), keptRootValue_("CorvelTest kept " + box.Name()),
          machineKey_("Software\\CorvelTest\\" + box.Name()) {
        Clean();
    }
    OutsideSandbox(const OutsideSandbox&) = delete;
    OutsideSandbox& operator=(const OutsideSandbox&) = delete;
    ~OutsideSandbox() { Clean(); }

    const std::string& RootValue() const { return rootValue_; }
    const std::string& KeptRootValue() const { return keptRootValue_; }
    const std::string& MachineKey() const { return machineKey_; }

private:
    void Clean() {
        DeleteValue(HKEY_CURRENT_USER, "", rootValue_);
        DeleteValue(HKEY_CURRENT_USER, "", keptRootValue_);
        DeleteKeyTree(HKEY_LOCAL_MACHINE, machineKey_);
    }

    std::string rootValue_, keptRootValue_, machineKey_;
};

TEST(RegistryStage, FlagsDecideWhatGoesAndNothingIsRecorded) {
    Sandbox box;
    OutsideSandbox outside(box);
    ScriptContents contents;
    contents.productName = box.ProductName();
    contents.roots[kCurrentUser].values = {{outside.RootValue(), 1}, {outside.KeptRootValue(), 0}};
    RegistryKeyEntry& test = TestKeyEntry(contents, box);
    test.subkeys = {
        {0, "App", {{"one", 1}, {"zero", 0}, {"two", 2}, {"", 1}},
         {{2, "FlagTwo", {{"x", 1}}, {}},
          {0, "KeptEmpty", {{"y", 1}}, {}},
          {1, "Gone", {{"g", 1}}, {{1, "Below", {}, {}}}},
          {1, "AfterGone", {}, {}}}},
    };
    contents.roots[kLocalMachine].subkeys = {{0, "Software", {}, {{0, "CorvelTest", {}, {{0, box.Name(), {}, {{1, "Later", {}, {}}}}}}}}};

    std::string app = box.TestKey() + "\\App";
    for (const char* value : {"one", "zero", "two", ""}) ASSERT_TRUE(SetStringValue(HKEY_CURRENT_USER, app, value, value));
    ASSERT_TRUE(SetStringValue(HKEY_CURRENT_USER, app + "\\FlagTwo", "x", "x"));
    ASSERT_TRUE(SetStringValue(HKEY_CURRENT_USER, app + "\\KeptEmpty", "y", "y"));
    ASSERT_TRUE(CreateKey(HKEY_CURRENT_USER, app + "\\AfterGone"));
    ASSERT_TRUE(SetStringValue(HKEY_CURRENT_USER, "", outside.RootValue(), "goes"));
    ASSERT_TRUE(SetStringValue(HKEY_CURRENT_USER, "", outside.KeptRootValue(), "stays"));
    ASSERT_TRUE(CreateKey(HKEY_LOCAL_MACHINE, outside.MachineKey() + "\\Later"));
    std::string uninstaller = box.Path("uninst.exe");
    ASSERT_TRUE(WriteProductUninstaller(uninstaller, contents));
    Sentinels sentinels;
    sentinels.Install(box, contents);

    WindowedOutcome outcome;
    ASSERT_NO_FATAL_FAILURE(RunWindowed(uninstaller, &outcome));
    EXPECT_EQ(1u, outcome.exitCode);
    EXPECT_EQ(kCompleted, outcome.status) << "a missing key and a key with flag 0 are no failures";
    EXPECT_FALSE(outcome.detailsShown);

    // name of the value under App, whether it stays
    struct { const char* name; bool stays; } values[] = {{"one", false}, {"zero", true}, {"two", true}, {"", false}};
    for (const auto& value : values)
        EXPECT_EQ(value.stays, ValueExists(HKEY_CURRENT_USER, app, value.name)) << "value \"" << value.name << "\"";
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, app + "\\FlagTwo"));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, app + "\\KeptEmpty"));
    EXPECT_FALSE(ValueExists(HKEY_CURRENT_USER, app + "\\KeptEmpty", "y"));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, app + "\\Gone"));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, app + "\\AfterGone")) << "the sibling after a missing key is still taken";
    EXPECT_FALSE(ValueExists(HKEY_CURRENT_USER, "", outside.RootValue()));
    EXPECT_TRUE(ValueExists(HKEY_CURRENT_USER, "", outside.KeptRootValue()));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, outside.MachineKey() + "\\Later")) << "the later root is still walked";
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, outside.MachineKey()));
    sentinels.ExpectUnchanged();
    sentinels.RemoveRegistryEntries();
}

TEST(RegistryStage, KeysThatStayAreListedInDetailsOnce) {
    Sandbox box;
    ScriptContents contents;
    contents.productName = box.ProductName();
    // Tool is listed twice, the second time in capitals; it holds a key that no installation
    // listed, so it stays, and so does Corvel above it.
    TestKeyEntry(contents, box).subkeys = {{1, "Corvel", {{"v", 1}}, {{1, "Tool", {}, {}}, {1, "TOOL", {}, {}}}}};
    std::string corvel = box.TestKey() + "\\Corvel";
    ASSERT_TRUE(SetStringValue(HKEY_CURRENT_USER, corvel, "v", "v"));
    ASSERT_TRUE(CreateKey(HKEY_CURRENT_USER, corvel + "\\Tool\\AddedLater"));
    std::string uninstaller = box.Path("uninst.exe");
    ASSERT_TRUE(WriteProductUninstaller(uninstaller, contents));
    Sentinels sentinels;
    sentinels.Install(box, contents);

    WindowedOutcome outcome;
    ASSERT_NO_FATAL_FAILURE(RunWindowed(uninstaller, &outcome));
    EXPECT_EQ(1u, outcome.exitCode);
    EXPECT_EQ(kCompletedWithFailures, outcome.status);
    EXPECT_EQ(std::string(kKeysHeading) + FullPath(box, "Corvel\\Tool") + "\r\n" + FullPath(box, "Corvel") + "\r\n",
              outcome.details);
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, corvel + "\\Tool\\AddedLater"));
    EXPECT_FALSE(ValueExists(HKEY_CURRENT_USER, corvel, "v"));
    sentinels.ExpectUnchanged();
}

TEST(RegistryStage, AllZeroTreeChangesNothing) {
    Sandbox box;
    ScriptContents contents;
    contents.productName = box.ProductName();
    std::string uninstaller = box.Path("uninst.exe");
    ASSERT_TRUE(WriteProductUninstaller(uninstaller, contents));
    std::string script = ComposeScript(contents);
    ASSERT_EQ(std::string(32, '\0'), script.substr(script.size() - 32)) << "the script ends in four empty trees";
    ASSERT_TRUE(SetStringValue(HKEY_CURRENT_USER, box.TestKey() + "\\Product", "Setting", "on"));
    Sentinels sentinels;
    sentinels.Install(box, contents);

    WindowedOutcome outcome;
    ASSERT_NO_FATAL_FAILURE(RunWindowed(uninstaller, &outcome));
    EXPECT_EQ(1u, outcome.exitCode);
    EXPECT_EQ(kCompleted, outcome.status);
    EXPECT_TRUE(ValueExists(HKEY_CURRENT_USER, box.TestKey() + "\\Product", "Setting"));
    sentinels.ExpectUnchanged();
}

// A key that refuses writes but lists no value passes the check; it opens for reading, and the
// keys under it still go, and so does the key itself: deletion is no write.
TEST(PrivilegeGate, WriteRefusedKeyWithoutValuesPasses) {
    Sandbox box;
    ScriptContents contents;
    contents.productName = box.ProductName();
    contents.files = {box.Path("app\\a.txt")};
    ASSERT_TRUE(WriteFileBytes(contents.files[0], "x"));
    TestKeyEntry(contents, box).subkeys = {{1, "ReadOnly", {}, {{1, "Child", {{"c", 1}}, {}}}}};
    std::string readOnly = box.TestKey() + "\\ReadOnly";
    ASSERT_TRUE(SetStringValue(HKEY_CURRENT_USER, readOnly + "\\Child", "c", "c"));
    std::string uninstaller = box.Path("uninst.exe");
    ASSERT_TRUE(WriteProductUninstaller(uninstaller, contents));
    Sentinels sentinels;
    sentinels.Install(box, contents);
    WriteRefusal refusal(HKEY_CURRENT_USER, readOnly);
    ASSERT_TRUE(refusal.IsRefused());

    ChildProcess run = RunUninstaller(uninstaller, "/SILENT /NOREMOVE");
    WatchedExit exit = WaitForExitWatchingWindows(run, kExitTimeoutMs);
    ASSERT_TRUE(exit.exited);
    EXPECT_EQ(1u, exit.exitCode);
    EXPECT_TRUE(exit.windowCaptions.empty());
    EXPECT_FALSE(FileExists(contents.files[0]));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, readOnly + "\\Child"));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, readOnly));
    sentinels.ExpectUnchanged();
}

// On the Windows 95 family no check is made, and a windowed run shows no privilege message.
// Wine in that mode does not hold the key's write refusal either (as that family has no key
// security): the refusing key's value and the keys go like any others.
TEST(PrivilegeGate, Windows95FamilyWindowedRunMakesNoCheck) {
    Sandbox box;
    ScriptContents contents;
    contents.productName = box.ProductName();
    TestKeyEntry(contents, box).subkeys = {{1, "Parent", {}, {{1, "Refusing", {{"v", 1}}, {}}, {1, "AfterRefusing", {}, {}}}}};
    std::string parent = box.TestKey() + "\\Parent";
    ASSERT_TRUE(SetStringValue(HKEY_CURRENT_USER, parent + "\\Refusing", "v", "v"));
    ASSERT_TRUE(CreateKey(HKEY_CURRENT_USER, parent + "\\AfterRefusing"));
    std::string uninstaller = box.Path("uninst-registry98.exe");
    ASSERT_TRUE(WriteProductUninstaller(uninstaller, contents));
    Sentinels sentinels;
    sentinels.Install(box, contents);
    Windows98Mode windows98("uninst-registry98.exe");
    ASSERT_TRUE(windows98.IsSet());
    WriteRefusal refusal(HKEY_CURRENT_USER, parent + "\\Refusing");
    ASSERT_TRUE(refusal.IsRefused());

    WindowedOutcome outcome;
    ASSERT_NO_FATAL_FAILURE(RunWindowed(uninstaller, &outcome));
    EXPECT_EQ(1u, outcome.exitCode);
    EXPECT_EQ(kCompleted, outcome.status);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, parent));
    sentinels.ExpectUnchanged();
}

}  // namespace
}  // namespace corvel_test
