// The registry stage and the registry side of the privilege gate, with the real registry and the
// real uninstaller: what goes, what stays, what the Details dialog lists.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/scenario.h"
#include "tests/support/system_state.h"

namespace corvel_test {
namespace {

const char kCompleted[] = "Uninstallation complete.";
const char kCompletedWithFailures[] = "Uninstallation complete.\nSome elements couldn't be removed.";
const char kKeysHeading[] = "Couldn't delete following registry keys:\r\n";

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
    Scenario s;
    const Sandbox& box = s.Box();
    OutsideSandbox outside(box);
    ScriptContents& contents = s.Contents();
    contents.roots[kCurrentUser].values = {{outside.RootValue(), 1}, {outside.KeptRootValue(), 0}};
    s.TestKeyEntry().subkeys = {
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
    ASSERT_TRUE(s.InstallAt(box.Path("uninst.exe")));

    DrivenRun outcome = s.RunWindowed(Answers(), "");
    EXPECT_TRUE(DrivenToEnd(outcome, 1));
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
    s.ExpectSentinelsUnchanged();
    s.SentinelSet().RemoveRegistryEntries();
}

TEST(RegistryStage, KeysThatStayAreListedInDetailsOnce) {
    Scenario s;
    // Tool is listed twice, the second time in capitals (the C interface would list it once); it
    // holds a key that no installation listed, so it stays, and so does Corvel above it.
    s.TestKeyEntry().subkeys = {{1, "Corvel", {{"v", 1}}, {{1, "Tool", {}, {}}, {1, "TOOL", {}, {}}}}};
    std::string corvel = s.Box().TestKey() + "\\Corvel";
    ASSERT_TRUE(SetStringValue(HKEY_CURRENT_USER, corvel, "v", "v"));
    ASSERT_TRUE(CreateKey(HKEY_CURRENT_USER, corvel + "\\Tool\\AddedLater"));
    ASSERT_TRUE(s.InstallComposedAsGivenAt(s.Path("uninst.exe")));

    DrivenRun outcome = s.RunWindowed(Answers(), "");
    EXPECT_TRUE(DrivenToEnd(outcome, 1));
    EXPECT_EQ(kCompletedWithFailures, outcome.status);
    EXPECT_TRUE(outcome.detailsShown);
    EXPECT_EQ(std::string(kKeysHeading) + s.FullKeyPath("Corvel\\Tool") + "\r\n" + s.FullKeyPath("Corvel") + "\r\n",
              outcome.details);
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, corvel + "\\Tool\\AddedLater"));
    EXPECT_FALSE(ValueExists(HKEY_CURRENT_USER, corvel, "v"));
    s.ExpectSentinelsUnchanged();
}

TEST(RegistryStage, AllZeroTreeChangesNothing) {
    Scenario s;
    std::string script = ComposedScript(s.Contents());
    ASSERT_EQ(std::string(32, '\0'), script.substr(script.size() - 32)) << "the script ends in four empty trees";
    ASSERT_TRUE(SetStringValue(HKEY_CURRENT_USER, s.Box().TestKey() + "\\Product", "Setting", "on"));
    ASSERT_TRUE(s.InstallAt(s.Path("uninst.exe")));

    DrivenRun outcome = s.RunWindowed(Answers(), "");
    EXPECT_TRUE(DrivenToEnd(outcome, 1));
    EXPECT_EQ(kCompleted, outcome.status);
    EXPECT_TRUE(ValueExists(HKEY_CURRENT_USER, s.Box().TestKey() + "\\Product", "Setting"));
    s.ExpectSentinelsUnchanged();
}

// A key that refuses writes but lists no value passes the check; it opens for reading, and the
// keys under it still go, and so does the key itself: deletion is no write.
TEST(PrivilegeGate, WriteRefusedKeyWithoutValuesPasses) {
    Scenario s;
    std::string file = s.AddFile("app\\a.txt");
    s.TestKeyEntry().subkeys = {{1, "ReadOnly", {}, {{1, "Child", {{"c", 1}}, {}}}}};
    std::string readOnly = s.Box().TestKey() + "\\ReadOnly";
    ASSERT_TRUE(SetStringValue(HKEY_CURRENT_USER, readOnly + "\\Child", "c", "c"));
    ASSERT_TRUE(s.InstallAt(s.Path("uninst.exe")));
    WriteRefusal refusal(HKEY_CURRENT_USER, readOnly);
    ASSERT_TRUE(refusal.IsRefused());

    EXPECT_TRUE(QuietlyExitedWith(s.RunSilently(), 1));
    EXPECT_FALSE(FileExists(file));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, readOnly + "\\Child"));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, readOnly));
    s.ExpectSentinelsUnchanged();
}

// On the Windows 95 family no check is made, and a windowed run shows no privilege message.
// Wine in that mode does not hold the key's write refusal either (as that family has no key
// security): the refusing key's value and the keys go like any others.
TEST(PrivilegeGate, Windows95FamilyWindowedRunMakesNoCheck) {
    Scenario s;
    s.TestKeyEntry().subkeys = {{1, "Parent", {}, {{1, "Refusing", {{"v", 1}}, {}}, {1, "AfterRefusing", {}, {}}}}};
    std::string parent = s.Box().TestKey() + "\\Parent";
    ASSERT_TRUE(SetStringValue(HKEY_CURRENT_USER, parent + "\\Refusing", "v", "v"));
    ASSERT_TRUE(CreateKey(HKEY_CURRENT_USER, parent + "\\AfterRefusing"));
    ASSERT_TRUE(s.InstallAt(s.Path("uninst-registry98.exe")));
    Windows98Mode windows98("uninst-registry98.exe");
    ASSERT_TRUE(windows98.IsSet());
    WriteRefusal refusal(HKEY_CURRENT_USER, parent + "\\Refusing");
    ASSERT_TRUE(refusal.IsRefused());

    DrivenRun outcome = s.RunWindowed(Answers(), "");
    EXPECT_TRUE(DrivenToEnd(outcome, 1));
    EXPECT_EQ(kCompleted, outcome.status);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, parent));
    s.ExpectSentinelsUnchanged();
}

}  // namespace
}  // namespace corvel_test
