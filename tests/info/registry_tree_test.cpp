/*
 * Runs the registry checker, remover and tree validator on composed and hand-built sections and
 * compares the outcome with a fake registry's log, its remaining keys and the recorded failures. A
 * test composes a tree, hands it to a Bed, fills the Bed's fake with keys and refusals, and only
 * then calls Check or Remove. The order of calls is often part of the expectation, and
 * HandleProblems has to come back empty wherever it is asked. The later tests share one tree that
 * mixes refusals, missing keys and leftovers, first walked root by root, then cut at every length.
 */
#include "info/registry_tree.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tools/writer/payload_writer.h"
#include "tests/info/fake_registry.h"

namespace {

using Log = std::vector<std::string>;

// Both arrays follow the order in which the four root trees lie in a section, so one index picks
// the name, the handle and the tree of the same root.
const char* const kRootNames[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_USERS"};
const HKEY kRoots[] = {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS};

// Copies by length, so NUL bytes inside the string survive.
std::string Text(const ByteString& s) {
    return s.Length() ? std::string(reinterpret_cast<const char*>(s.Bytes()), s.Length()) : std::string();
}

// Clears first because Append only adds. The bytes go in with an explicit length, since a tree is
// full of zero bytes that would end a C string.
void SetBytes(ByteString& s, const std::string& bytes) {
    s.Assign("");
    if (!bytes.empty()) s.Append(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// The three other roots stay empty but still take 8 bytes each, a zero value count and a zero
// subkey count, so the result is always a whole section.
std::string TreeUnder(RegistryRootIndex index, const RegistryRootEntries& root) {
    RegistryRootEntries roots[kRootCount];
    roots[index] = root;
    return ComposeRegistryTree(roots);
}

// Builds a count or flag as the section stores it, highest byte first: 0x7FFFFFFF becomes 7F FF FF
// FF. Used for sections that the composer would not produce.
std::string BigEndian(uint32_t n) {
    return std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
}

// One run of the walker over a section against a fresh fake registry.
struct Bed {
    FakeRegistry fake;
    RegistryCalls calls = FakeRegistry::Calls();
    ByteString section;
    // Starts empty unless a test puts earlier records in; Remove adds to it.
    ByteString failedKeys;

    // Only the section is set here. The fake's keys are added by each test afterwards, before
    // Check or Remove.
    explicit Bed(const std::string& tree) { SetBytes(section, tree); }
    bool Check() { return CheckRegistryAccess(calls, section); }
    void Remove() { RemoveRegistryEntries(calls, section, failedKeys); }
};

// A refused read-write open (0x2001F) fails the check at once if the key lists a value, whatever
// that value's flag. Without values a read-only open (0x20019) is tried, and only a refusal of
// that one fails the check; another error, such as 2, lets it go on.
TEST(CheckRegistryAccessTest, WriteRefusalFailsOnlyWhenValuesAreListed) {
    // how HKCU\A refuses, values listed under it, result, the opens made
    struct Case {
        const char* name;
        bool denyWrite, denyRead;
        // What the fake answers to the read-only open when denyRead is off; with denyRead on, the
        // answer is 5 although this field is 0.
        LONG readOnlyOpenResult;
        std::vector<RegistryValueEntry> values;
        bool want;
        Log opens;
    } cases[] = {
        {"nothing refused", false, false, 0, {{"v", 1}}, true, {"open HKCU\\A 0x2001F -> 0"}},
        {"write refused, a value with flag 1", true, false, 0, {{"v", 1}}, false, {"open HKCU\\A 0x2001F -> 5"}},
        {"write refused, a value with flag 0", true, false, 0, {{"v", 0}}, false, {"open HKCU\\A 0x2001F -> 5"}},
        {"write refused, no value", true, false, 0, {}, true,
         {"open HKCU\\A 0x2001F -> 5", "open HKCU\\A 0x20019 -> 0"}},
        {"read refused too", true, true, 0, {}, false, {"open HKCU\\A 0x2001F -> 5", "open HKCU\\A 0x20019 -> 5"}},
        {"write refused, read-only open fails otherwise", true, false, 2, {}, true,
         {"open HKCU\\A 0x2001F -> 5", "open HKCU\\A 0x20019 -> 2"}},
    };
    for (const Case& k : cases) {
        Bed bed(TreeUnder(kCurrentUser, {{}, {{1, "A", k.values, {}}, {1, "Later", {}, {}}}}));
        FakeRegistry::Key* a = bed.fake.AddKey("HKCU\\A");
        a->denyWrite = k.denyWrite;
        a->denyRead = k.denyRead;
        a->readOnlyOpenResult = k.readOnlyOpenResult;
        bed.fake.AddValue("HKCU\\A", "v");
        bed.fake.AddKey("HKCU\\Later");
        EXPECT_EQ(k.want, bed.Check()) << k.name;
        Log opens = k.opens;
        // Later follows A in the tree, so its open shows that the check went on; after a failure
        // it must be missing from the log.
        if (k.want) opens.push_back("open HKCU\\Later 0x2001F -> 0");
        EXPECT_EQ(opens, bed.fake.Logged("open ")) << k.name;
        // A check must leave the registry as it was, whatever its result.
        EXPECT_EQ(Log{}, bed.fake.Logged("delete ")) << k.name;
        EXPECT_EQ("", bed.fake.HandleProblems()) << k.name;
        EXPECT_TRUE(bed.fake.HasValue("HKCU\\A", "v")) << k.name;
    }
}

// Covers what must not stop a check and what must. Gone is absent from the fake, and its open
// answering 2 is no refusal although it lists a value. Q refuses and lists a value, which counts
// even with flag 0. From there on AfterQ, AfterP and the fourth root are not opened, but the
// handle of P is still closed.
TEST(CheckRegistryAccessTest, RefusalOnTheThirdRootStopsTheCheckThere) {
    RegistryRootEntries roots[kRootCount];
    roots[kClassesRoot].subkeys = {{1, "C", {}, {}}};
    roots[kCurrentUser].subkeys = {{0, "U", {}, {{1, "Gone", {{"x", 1}}, {}}}}};
    roots[kLocalMachine].subkeys = {{1, "P", {}, {{1, "Q", {{"v", 0}}, {}}, {1, "AfterQ", {}, {}}}}, {1, "AfterP", {}, {}}};
    roots[kUsers].subkeys = {{1, "S", {}, {}}};
    Bed bed(ComposeRegistryTree(roots));
    // Gone is left out on purpose. The keys after Q do exist, so their absence from the log can
    // only come from the check having ended.
    for (const char* path : {"HKCR\\C", "HKCU\\U", "HKLM\\P\\Q", "HKLM\\P\\AfterQ", "HKLM\\AfterP", "HKU\\S"})
        bed.fake.AddKey(path);
    bed.fake.Find("HKLM\\P\\Q")->denyWrite = true;

    EXPECT_FALSE(bed.Check());
    EXPECT_EQ((Log{"open HKCR\\C 0x2001F -> 0", "close HKCR\\C", "open HKCU\\U 0x2001F -> 0", "open HKCU\\U\\Gone 0x2001F -> 2",
                   "close HKCU\\U", "open HKLM\\P 0x2001F -> 0", "open HKLM\\P\\Q 0x2001F -> 5", "close HKLM\\P"}),
              bed.fake.log);
    EXPECT_EQ("", bed.fake.HandleProblems());
}

// 32 zero bytes are four roots with two zero counts of 4 bytes each. A section of no bytes at all
// is accepted as well and also leads to no call.
TEST(CheckRegistryAccessTest, NothingListedMakesNoCall) {
    for (const std::string& tree : {std::string(32, '\0'), std::string()}) {
        Bed bed(tree);
        EXPECT_TRUE(bed.Check()) << tree.size() << " bytes";
        bed.Remove();
        EXPECT_EQ(Log{}, bed.fake.log) << tree.size() << " bytes";
        EXPECT_EQ("", Text(bed.failedKeys));
    }
}

// Fixes the whole order of calls. A key's flagged values go first, then each subkey with
// everything below it, then the key itself. Before a key is deleted it is enumerated for leftover
// subkeys, and its handle is closed. The value "zero" has flag 0, so it gets no deletion of its
// own and disappears only with A.
TEST(RemoveRegistryEntriesTest, ValuesThenSubkeysDepthFirstThenTheKey) {
    Bed bed(TreeUnder(kCurrentUser, {{}, {{1, "A", {{"one", 1}, {"zero", 0}, {"two", 2}, {"", 1}},
                                           {{1, "B", {{"w", 1}}, {{1, "Deep", {}, {}}}}, {1, "C", {}, {}}}}}}));
    for (const char* value : {"one", "zero", "two", ""}) bed.fake.AddValue("HKCU\\A", value);
    bed.fake.AddValue("HKCU\\A\\B", "w");
    bed.fake.AddKey("HKCU\\A\\B\\Deep");
    bed.fake.AddKey("HKCU\\A\\C");

    bed.Remove();
    EXPECT_EQ((Log{
                  "open HKCU\\A 0x2001F -> 0",
                  "delete value HKCU\\A [one] -> 0",
                  "delete value HKCU\\A [] -> 0",
                  "open HKCU\\A\\B 0x2001F -> 0",
                  "delete value HKCU\\A\\B [w] -> 0",
                  "open HKCU\\A\\B\\Deep 0x2001F -> 0",
                  "enum HKCU\\A\\B\\Deep -> 259",
                  "close HKCU\\A\\B\\Deep",
                  "delete key HKCU\\A\\B\\Deep -> 0",
                  "enum HKCU\\A\\B -> 259",
                  "close HKCU\\A\\B",
                  "delete key HKCU\\A\\B -> 0",
                  "open HKCU\\A\\C 0x2001F -> 0",
                  "enum HKCU\\A\\C -> 259",
                  "close HKCU\\A\\C",
                  "delete key HKCU\\A\\C -> 0",
                  "enum HKCU\\A -> 259",
                  "close HKCU\\A",
                  "delete key HKCU\\A -> 0",
              }),
              bed.fake.log);
    // One enumeration for each deleted key, in the order Deep, B, C, A, each offering a buffer of
    // 260.
    EXPECT_EQ((std::vector<DWORD>{260, 260, 260, 260}), bed.fake.enumBufferLengths);
    EXPECT_FALSE(bed.fake.HasKey("HKCU\\A"));
    EXPECT_EQ("", Text(bed.failedKeys));
    EXPECT_EQ("", bed.fake.HandleProblems());
}

// The flag is tested against zero, not against 1, so 2 and 0xFFFFFFFF delete too. It governs the
// key alone: the flagged value below goes in all four cases.
TEST(RemoveRegistryEntriesTest, KeyFlagZeroKeepsTheKeyAnyOtherDeletesIt) {
    // DeleteFlag of HKLM\Software\K, whether K is gone afterwards
    struct Case { uint32_t flag; bool deleted; } cases[] = {{0, false}, {1, true}, {2, true}, {0xFFFFFFFF, true}};
    for (const Case& k : cases) {
        // K ends up empty either way: its one value is flagged.
        Bed bed(TreeUnder(kLocalMachine, {{}, {{0, "Software", {}, {{k.flag, "K", {{"v", 1}}, {}}}}}}));
        bed.fake.AddValue("HKLM\\Software\\K", "v");
        bed.Remove();
        EXPECT_EQ(!k.deleted, bed.fake.HasKey("HKLM\\Software\\K")) << "flag " << k.flag;
        // Software has flag 0 and must stay even when the deletion of K leaves it empty.
        EXPECT_TRUE(bed.fake.HasKey("HKLM\\Software")) << "flag " << k.flag;
        EXPECT_FALSE(bed.fake.HasValue("HKLM\\Software\\K", "v")) << "flag " << k.flag;
        // A deleted K accounts for one enumeration and one key deletion, 2 together. With flag 0
        // both are absent, so a key that is to be kept is not even enumerated.
        EXPECT_EQ(k.deleted ? 2u : 0u, bed.fake.Logged("enum ").size() + bed.fake.Logged("delete key ").size())
            << "flag " << k.flag;
        EXPECT_EQ("", Text(bed.failedKeys)) << "flag " << k.flag;
        EXPECT_EQ("", bed.fake.HandleProblems()) << "flag " << k.flag;
    }
}

// The single log line also proves that a root is neither opened nor closed: its predefined handle
// is used directly. Kept is listed with flag 0 and is left alone.
TEST(RemoveRegistryEntriesTest, ValueDirectlyUnderARootUsesThePredefinedKey) {
    Bed bed(TreeUnder(kLocalMachine, {{{"Kept", 0}, {"Gone", 1}}, {}}));
    bed.fake.AddValue("HKLM", "Kept");
    bed.fake.AddValue("HKLM", "Gone");
    bed.Remove();
    EXPECT_EQ(Log{"delete value HKLM [Gone] -> 0"}, bed.fake.log);
    EXPECT_TRUE(bed.fake.HasValue("HKLM", "Kept"));
    EXPECT_EQ("", bed.fake.HandleProblems());
}

TEST(RemoveRegistryEntriesTest, KeysThatStayAreRecordedOnceInTheOrderTheyFailed) {
    // The tree lists Tool twice, the second time in other letters, and Tool holds a subkey that
    // no installation listed; Corvel, flagged, then still holds Tool. Before them, Locked refuses
    // its deletion outright. The unlisted subkey must survive also where RegDeleteKeyA would take
    // a key's subkeys with it.
    RegistryRootEntries roots[kRootCount];
    roots[kClassesRoot].subkeys = {{1, "Locked", {}, {}}};
    // Software and Plain have flag 0. They stay as well, but since nobody asked for their deletion
    // they must not appear among the failures.
    roots[kCurrentUser].subkeys = {
        {0, "Software", {}, {{1, "Corvel", {}, {{1, "Tool", {}, {}}, {1, "TOOL", {}, {}}}}, {0, "Plain", {}, {}}}}};
    for (bool deleteTakesSubkeys : {false, true}) {
        Bed bed(ComposeRegistryTree(roots));
        // In both modes Tool must be found non-empty and left alone; leaving that to the delete
        // call would lose AddedLater when the flag is true.
        bed.fake.deleteTakesSubkeys = deleteTakesSubkeys;
        bed.fake.AddKey("HKCR\\Locked")->denyDelete = true;
        bed.fake.AddKey("HKCU\\Software\\Corvel\\Tool\\AddedLater");
        bed.fake.AddKey("HKCU\\Software\\Plain");
        // A record from before the pass has to stay in front, with the new ones added behind it.
        bed.failedKeys.Append("HKEY_CLASSES_ROOT\\Other\r\n");

        bed.Remove();
        // Children are finished before their parent, so Tool comes before Corvel. The visit under
        // the name TOOL fails too but adds no line, because the path is already there apart from
        // case.
        EXPECT_EQ("HKEY_CLASSES_ROOT\\Other\r\n"
                  "HKEY_CLASSES_ROOT\\Locked\r\n"
                  "HKEY_CURRENT_USER\\Software\\Corvel\\Tool\r\n"
                  "HKEY_CURRENT_USER\\Software\\Corvel\r\n",
                  Text(bed.failedKeys))
            << "deleteTakesSubkeys " << deleteTakesSubkeys;
        for (const char* path : {"HKCR\\Locked", "HKCU\\Software\\Corvel\\Tool\\AddedLater", "HKCU\\Software\\Plain"})
            EXPECT_TRUE(bed.fake.HasKey(path)) << path << " deleteTakesSubkeys " << deleteTakesSubkeys;
        EXPECT_EQ("", bed.fake.HandleProblems());
    }
}

// Nothing below Gone can exist, so Sub is not opened. Its bytes must still be read past, or Next
// and the HKEY_LOCAL_MACHINE tree would be read from the wrong place. A missing key counts as
// done, not as a failure.
TEST(RemoveRegistryEntriesTest, MissingKeyIsPassedOverWithEverythingBelowIt) {
    RegistryRootEntries roots[kRootCount];
    roots[kCurrentUser].subkeys = {{1, "Gone", {{"x", 1}}, {{1, "Sub", {{"y", 1}}, {}}}}, {1, "Next", {}, {}}};
    roots[kLocalMachine].subkeys = {{1, "Later", {}, {}}};
    Bed bed(ComposeRegistryTree(roots));
    bed.fake.AddKey("HKCU\\Next");
    bed.fake.AddKey("HKLM\\Later");

    bed.Remove();
    EXPECT_EQ((Log{"open HKCU\\Gone 0x2001F -> 2", "open HKCU\\Next 0x2001F -> 0", "enum HKCU\\Next -> 259",
                   "close HKCU\\Next", "delete key HKCU\\Next -> 0", "open HKLM\\Later 0x2001F -> 0",
                   "enum HKLM\\Later -> 259", "close HKLM\\Later", "delete key HKLM\\Later -> 0"}),
              bed.fake.log);
    EXPECT_EQ("", Text(bed.failedKeys));
}

// The refusal of R ends the walk through P's subkeys, so AfterR is never opened and stays. P then
// cannot be deleted and is recorded, while R itself is not. The level above goes on: AfterP and
// the next root are still removed.
TEST(RemoveRegistryEntriesTest, RefusedKeyEndsItsLevelAndItsFlaggedParentIsRecorded) {
    RegistryRootEntries roots[kRootCount];
    roots[kCurrentUser].subkeys = {{1, "P", {}, {{1, "R", {{"v", 1}}, {}}, {1, "AfterR", {}, {}}}}, {1, "AfterP", {}, {}}};
    roots[kUsers].subkeys = {{1, "U", {}, {}}};
    Bed bed(ComposeRegistryTree(roots));
    bed.fake.AddKey("HKCU\\P\\R")->denyWrite = true;
    bed.fake.AddValue("HKCU\\P\\R", "v");
    for (const char* path : {"HKCU\\P\\AfterR", "HKCU\\AfterP", "HKU\\U"}) bed.fake.AddKey(path);

    bed.Remove();
    EXPECT_EQ("HKEY_CURRENT_USER\\P\r\n", Text(bed.failedKeys));
    EXPECT_TRUE(bed.fake.HasValue("HKCU\\P\\R", "v"));
    EXPECT_TRUE(bed.fake.HasKey("HKCU\\P\\AfterR"));
    EXPECT_FALSE(bed.fake.HasKey("HKCU\\AfterP"));
    EXPECT_FALSE(bed.fake.HasKey("HKU\\U"));
    EXPECT_EQ(Log{}, bed.fake.Logged("open HKCU\\P\\AfterR"));
    EXPECT_EQ("", bed.fake.HandleProblems());
}

// The names on the stack are joined with backslashes and closed with CR LF, unless a whole line
// already equals the path. A last line without CR LF counts as a line. K and K\L differ in either
// order, so a common beginning is no match. Outside ASCII, E5 and C5 are the same letter here, but
// FC and DC are not, and that path is added.
TEST(RecordFailedKeyTest, AppendsAPathThatIsNewIgnoringCase) {
    // FailedKeys before, names on the stack, FailedKeys after
    struct Case {
        std::string before;
        std::vector<const char*> names;
        std::string after;
    } cases[] = {
        {"", {"HKEY_CURRENT_USER", "Software", "A"}, "HKEY_CURRENT_USER\\Software\\A\r\n"},
        {"", {"HKEY_USERS"}, "HKEY_USERS\r\n"},
        {"hkey_current_user\\SOFTWARE\\a\r\n", {"HKEY_CURRENT_USER", "Software", "A"}, "hkey_current_user\\SOFTWARE\\a\r\n"},
        {"X\r\nHKEY_USERS\\K", {"HKEY_USERS", "K"}, "X\r\nHKEY_USERS\\K"},
        {"HKEY_USERS\\K\r\n", {"HKEY_USERS", "K", "L"}, "HKEY_USERS\\K\r\nHKEY_USERS\\K\\L\r\n"},
        {"HKEY_USERS\\K\\L\r\n", {"HKEY_USERS", "K"}, "HKEY_USERS\\K\\L\r\nHKEY_USERS\\K\r\n"},
        {"HKEY_USERS\\\xE5\r\n", {"HKEY_USERS", "\xC5"}, "HKEY_USERS\\\xE5\r\n"},
        {"HKEY_USERS\\\xFC\r\n", {"HKEY_USERS", "\xDC"}, "HKEY_USERS\\\xFC\r\nHKEY_USERS\\\xDC\r\n"},
    };
    for (const Case& k : cases) {
        PointerList stack;
        // The root goes on first, since the path is built in the order of adding. The cast only
        // fits the parameter type; the literals must not be written to.
        for (const char* name : k.names) stack.Add(const_cast<char*>(name), -1);
        ByteString failedKeys;
        SetBytes(failedKeys, k.before);
        RecordFailedKey(stack, failedKeys);
        EXPECT_EQ(k.after, Text(failedKeys)) << "before: " << k.before;
    }
}

// A tree that takes every road of the walker: values under a root, a refusal, a key that is gone,
// a recorded key, deletions at several depths, in all four roots.
struct RichTree {
    std::string bytes;
    std::vector<size_t> rootEnds;  // where each root's tree ends

    // Denied refuses and lists a value, so Skipped behind it is not reached. Gone is never put
    // into the fake, and Held gets an unlisted subkey there.
    RichTree() {
        RegistryRootEntries roots[kRootCount];
        roots[kClassesRoot] = {{{"rv", 1}}, {{1, ".ext", {{"", 1}}, {}}}};
        roots[kCurrentUser].subkeys = {
            {0, "Software", {{"s", 2}},
             {{1, "Corvel", {{"a", 1}}, {{1, "Denied", {{"d", 1}}, {{1, "Below", {}, {}}}}, {1, "Skipped", {}, {}}}},
              {1, "Gone", {{"g", 1}}, {{1, "GoneBelow", {}, {}}}},
              {1, "Held", {}, {}}}}};
        roots[kLocalMachine].subkeys = {{2, "L", {}, {{1, "M", {{"m", 1}}, {{1, "N", {}, {}}}}}}};
        roots[kUsers] = {{{"u", 0}}, {{1, "Last", {}, {}}}};
        bytes = ComposeRegistryTree(roots);
        RegistryRootEntries prefix[kRootCount];
        for (int i = 0; i < kRootCount; ++i) {
            prefix[i] = roots[i];
            // `prefix` holds the roots up to i, and each root after it adds 8 bytes for an empty
            // tree, which are taken off again. For i = 0 the section has 61 bytes, less 3 * 8
            // gives 37, the end of the first tree. For the last root nothing is taken off, so its
            // end is the size of `bytes`.
            rootEnds.push_back(ComposeRegistryTree(prefix).size() - (kRootCount - 1 - i) * 8);
        }
    }

    void Populate(FakeRegistry& fake) const {
        fake.AddValue("HKCR", "rv");
        fake.AddValue("HKCR\\.ext", "");
        fake.AddValue("HKCU\\Software", "s");
        fake.AddValue("HKCU\\Software\\Corvel", "a");
        fake.AddValue("HKCU\\Software\\Corvel\\Denied", "d");
        // Find needs the key that the line above created, so the order matters.
        fake.Find("HKCU\\Software\\Corvel\\Denied")->denyWrite = true;
        fake.AddKey("HKCU\\Software\\Corvel\\Denied\\Below");
        fake.AddKey("HKCU\\Software\\Corvel\\Skipped");
        fake.AddKey("HKCU\\Software\\Held\\Unlisted");
        fake.AddValue("HKLM\\L\\M", "m");
        fake.AddKey("HKLM\\L\\M\\N");
        fake.AddValue("HKU", "u");
        fake.AddKey("HKU\\Last");
    }
};

// The walks share one position, so each root can only be read correctly if the one before ended
// exactly at its own end. That must hold even when a check is refused in the middle of
// HKEY_CURRENT_USER.
TEST(WalkKeyTreeTest, StackAndPositionAreBackInStepAfterEveryRoot) {
    const RichTree tree;
    for (WalkMode mode : {WalkMode::Check, WalkMode::Removal}) {
        const char* modeName = mode == WalkMode::Check ? "check" : "removal";
        FakeRegistry fake;
        tree.Populate(fake);
        RegistryCalls calls = FakeRegistry::Calls();
        ByteString section, failedKeys;
        SetBytes(section, tree.bytes);
        uint32_t position = 0;
        for (int i = 0; i < kRootCount; ++i) {
            PointerList stack;
            ByteString rootName(kRootNames[i]);
            stack.Add(const_cast<char*>(rootName.CStr()), -1);
            bool walked = WalkKeyTree(calls, kRoots[i], section, position, mode, &stack, failedKeys);
            // A refusal ends a check; removal goes on at the refused key's parent.
            EXPECT_EQ(mode == WalkMode::Removal || i != kCurrentUser, walked) << modeName << " root " << i;
            EXPECT_EQ(tree.rootEnds[i], position) << modeName << " root " << i;
            ASSERT_EQ(1, stack.Count()) << modeName << " root " << i;
            // Compares addresses, not text: the same entry that was put on must be left, not an
            // equal copy.
            EXPECT_EQ(rootName.Bytes(), stack.Get(0)) << modeName << " root " << i;
        }
        EXPECT_EQ("", fake.HandleProblems()) << modeName;
        // Corvel stays because Denied ended its level, Held because of its unlisted subkey. Denied
        // itself is not recorded, nor is Software, whose flag is 0. A check records nothing.
        const char* recorded = "HKEY_CURRENT_USER\\Software\\Corvel\r\nHKEY_CURRENT_USER\\Software\\Held\r\n";
        EXPECT_EQ(mode == WalkMode::Removal ? recorded : "", Text(failedKeys));
    }
}

// Flags may have any value and bytes after the fourth tree are ignored, but each count must be
// covered by entries. With a value count of 2 and one value listed, the second takes 5 of the zero
// bytes as an empty name and a flag, so the last tree ends 5 bytes short. An empty value name is
// allowed, as in the shared tree; an empty key name is not.
TEST(IsWellFormedRegistryTreeTest, AcceptsWholeTreesAndTrailingBytes) {
    const RichTree tree;
    // bytes, whether well formed
    struct Case { const char* name; std::string bytes; bool want; } cases[] = {
        {"empty section", "", true},
        {"four empty trees", std::string(32, '\0'), true},
        {"trailing bytes", std::string(32, '\0') + "\xFF\xFF", true},
        {"every road", tree.bytes, true},
        {"flags of any value", TreeUnder(kUsers, {{{"v", 0xFFFFFFFF}}, {{0x80000000, "K", {}, {}}}}), true},
        {"31 zero bytes", std::string(31, '\0'), false},
        {"ValueCount of FF FF FF FF", BigEndian(0xFFFFFFFF) + std::string(28, '\0'), false},
        {"SubkeyCount of FF FF FF FF", std::string(12, '\0') + BigEndian(0xFFFFFFFF) + std::string(16, '\0'), false},
        {"value count one more than listed", BigEndian(2) + std::string("v\0", 2) + BigEndian(1) + std::string(28, '\0'), false},
        {"value name without NUL", std::string(24, '\0') + BigEndian(1) + "name", false},
        {"key name without NUL", std::string(28, '\0') + BigEndian(1) + BigEndian(1) + "name", false},
        {"empty key name", TreeUnder(kUsers, {{}, {{1, "", {}, {}}}}), false},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(k.want, IsWellFormedRegistryTree(reinterpret_cast<const uint8_t*>(k.bytes.data()),
                                                   static_cast<uint32_t>(k.bytes.size())))
            << k.name;
    }
}

// The innermost key counts as the first level and the loop wraps it depth - 1 times, so 512 keys
// pass and 513 fail. The root is not counted.
TEST(IsWellFormedRegistryTreeTest, NestingIsBoundedAt512Keys) {
    for (int depth : {512, 513}) {
        RegistryKeyEntry key{1, "K", {}, {}};
        for (int i = 1; i < depth; ++i) key = RegistryKeyEntry{1, "K", {}, {key}};
        std::string bytes = TreeUnder(kCurrentUser, {{}, {key}});
        EXPECT_EQ(depth == 512, IsWellFormedRegistryTree(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                         static_cast<uint32_t>(bytes.size())))
            << depth << " levels";
    }
}

// What a removal pass deleted, as the fake's log names it.
std::set<std::string> Deletions(const FakeRegistry& fake) {
    std::set<std::string> deleted;
    // Refused deletions end in another code and are left out.
    for (const std::string& line : fake.log)
        if (line.compare(0, 7, "delete ") == 0 && line.compare(line.size() - 5, 5, " -> 0") == 0) deleted.insert(line);
    return deleted;
}

// A cut may leave whole roots in front of it, which a removal may still process, so the test does
// not ask for no deletions but for none beyond those of the full tree. Length 0 is left out
// because an empty section is well formed.
TEST(MalformedTreeTest, EveryTruncationIsRejectedAndWalkedSafely) {
    const RichTree tree;
    Bed full(tree.bytes);
    tree.Populate(full.fake);
    full.Remove();
    const std::set<std::string> allowed = Deletions(full.fake);

    for (size_t length = 1; length < tree.bytes.size(); ++length) {
        std::string cut = tree.bytes.substr(0, length);
        EXPECT_FALSE(IsWellFormedRegistryTree(reinterpret_cast<const uint8_t*>(cut.data()), static_cast<uint32_t>(length)))
            << length << " bytes";
        Bed bed(cut);
        tree.Populate(bed.fake);
        EXPECT_FALSE(bed.Check()) << length << " bytes";
        bed.Remove();
        for (const std::string& deletion : Deletions(bed.fake))
            EXPECT_TRUE(allowed.count(deletion)) << length << " bytes: " << deletion;
        EXPECT_EQ("", bed.fake.HandleProblems()) << length << " bytes";

        // A truncated tree is not followed at all, and the walk ends at the section's end.
        size_t root = 0;
        while (tree.rootEnds[root] <= length) ++root;
        uint32_t position = root ? static_cast<uint32_t>(tree.rootEnds[root - 1]) : 0;
        FakeRegistry untouched;
        ByteString section, failedKeys;
        SetBytes(section, cut);
        // No root name is put on, as the walk is expected to end before it makes a call.
        PointerList stack;
        EXPECT_FALSE(WalkKeyTree(FakeRegistry::Calls(), kRoots[root], section, position, WalkMode::Removal, &stack, failedKeys));
        EXPECT_EQ(length, position);
        EXPECT_EQ(Log{}, untouched.log) << length << " bytes";
    }
}

// The leading zeros place the bad count: 8 bytes are one whole empty root, 12 also fill the value
// count of the second. In the nested cases K has a readable flag and name, yet it must not be
// opened, so the count below it has to be found first. 80 00 00 00 would be negative if taken as a
// signed number.
TEST(MalformedTreeTest, HugeCountsEndTheWalkWithoutACall) {
    // section bytes; the roots before the bad one are empty
    struct Case { const char* name; std::string bytes; } cases[] = {
        {"ValueCount FF FF FF FF", BigEndian(0xFFFFFFFF)},
        {"SubkeyCount FF FF FF FF", std::string(12, '\0') + BigEndian(0xFFFFFFFF) + std::string(40, '\0')},
        {"nested ValueCount FF FF FF FF",
         std::string(12, '\0') + BigEndian(1) + BigEndian(1) + std::string("K\0", 2) + BigEndian(0xFFFFFFFF) + std::string(40, 'x')},
        {"nested ValueCount 80 00 00 00", std::string(12, '\0') + BigEndian(1) + BigEndian(1) + std::string("K\0", 2) +
                                              BigEndian(0x80000000) + std::string(40, '\0')},
        {"a count past the end after a whole tree", std::string(8, '\0') + BigEndian(0x7FFFFFFF)},
    };
    for (const Case& k : cases) {
        Bed bed(k.bytes);
        // Any key that is opened would come into being and refuse writing, so a tree followed by
        // mistake would leave a trace in the log instead of just finding nothing.
        bed.fake.createMissingKeys = true;
        bed.fake.onCreate = [](FakeRegistry::Key& key) { key.denyWrite = true; };
        EXPECT_FALSE(IsWellFormedRegistryTree(reinterpret_cast<const uint8_t*>(k.bytes.data()),
                                              static_cast<uint32_t>(k.bytes.size())))
            << k.name;
        EXPECT_FALSE(bed.Check()) << k.name;
        bed.Remove();
        EXPECT_EQ(Log{}, bed.fake.log) << k.name;
        // K is flagged for deletion in the nested cases, but a tree that is not followed records
        // no failure either.
        EXPECT_EQ("", Text(bed.failedKeys)) << k.name;
    }
}

}  // namespace
