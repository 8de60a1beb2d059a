// Memory refused at every step of a removal pass (the host's movable-memory stand-in can refuse
// the n-th allocation).
#include "info/registry_tree.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tools/writer/payload_writer.h"
#include "tests/info/fake_registry.h"

namespace {

// Splits at each CR LF and keeps only text that ends in one, so a tail without it is dropped. In a
// set, order is lost and a repeated line shows once.
std::set<std::string> Lines(const ByteString& s) {
    std::set<std::string> lines;
    std::string text = s.Length() ? std::string(reinterpret_cast<const char*>(s.Bytes()), s.Length()) : "";
    for (size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.insert(text.substr(start, end - start));
    return lines;
}

// Takes value and key deletions alike, if they answered 0. A line that passes the first test has
// at least 7 characters, so size() - 5 cannot wrap below zero.
std::set<std::string> Deletions(const FakeRegistry& fake) {
    std::set<std::string> deleted;
    for (const std::string& line : fake.log)
        if (line.compare(0, 7, "delete ") == 0 && line.compare(line.size() - 5, 5, " -> 0") == 0) deleted.insert(line);
    return deleted;
}

struct Outcome {
    std::set<std::string> deletions, failedKeys;
    bool bufferRefused = false;  // B was opened, never enumerated, and stayed
};

// Walks the four roots as the removal pass does, with the stacks made before memory is refused
// from the allocation after `allowed` on (0: never).
Outcome RemoveWithMemoryRefusedAfter(long allowed, const std::string& tree) {
    FakeRegistry fake;
    fake.AddValue("HKCU\\A", "v");
    fake.AddKey("HKCU\\A\\B");
    fake.AddKey("HKCU\\A\\C\\D");
    fake.AddKey("HKCU\\Held\\Unlisted");
    fake.AddKey("HKLM\\Last");
    RegistryCalls calls = FakeRegistry::Calls();
    ByteString section, failedKeys;
    section.Append(tree.data(), static_cast<uint32_t>(tree.size()));
    const char* rootNames[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_USERS"};
    const HKEY roots[] = {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS};
    PointerList stacks[kRootCount];
    ByteString names[kRootCount];
    // The stacks hold pointers into `names`, which therefore has to outlive them; the pointer
    // check after the walks compares against the same buffers.
    for (int i = 0; i < kRootCount; ++i) {
        names[i].Assign(rootNames[i]);
        stacks[i].Add(const_cast<char*>(names[i].CStr()), -1);
    }
    uint32_t position = 0;
    // Counting starts after the set-up, so that the refused allocations belong to the walks.
    HostMemoryFailAfter(allowed);
    for (int i = 0; i < kRootCount; ++i)
        WalkKeyTree(calls, roots[i], section, position, WalkMode::Removal, &stacks[i], failedKeys);
    HostMemoryFailAfter(0);
    for (int i = 0; i < kRootCount; ++i) {
        // Even a walk short of memory must take off what it put on the stack, leaving the root
        // name alone, and must still move past its whole tree.
        EXPECT_EQ(1, stacks[i].Count()) << "allowed " << allowed << " root " << i;
        EXPECT_EQ(names[i].Bytes(), stacks[i].Get(0)) << "allowed " << allowed << " root " << i;
    }
    EXPECT_EQ(tree.size(), position) << "allowed " << allowed;
    EXPECT_EQ("", fake.HandleProblems()) << "allowed " << allowed;
    Outcome outcome{Deletions(fake), Lines(failedKeys)};
    // The space after B keeps longer paths out. B lists no value or subkey, so an enumeration
    // normally follows its open directly.
    outcome.bufferRefused = fake.Logged("open HKCU\\A\\B ").size() == 1 && fake.Logged("enum HKCU\\A\\B ").empty() &&
                            fake.HasKey("HKCU\\A\\B");
    return outcome;
}

TEST(RegistryMemoryTest, RefusedMemoryNeverDeletesMoreOrRecordsAWrongPath) {
    RegistryRootEntries roots[kRootCount];
    // D has flag 0 and stays, so C cannot be deleted, nor can A, which holds C. Held fails through
    // a subkey that only the fake has.
    roots[kCurrentUser].subkeys = {{1, "A", {{"v", 1}}, {{1, "B", {}, {}}, {1, "C", {}, {{0, "D", {}, {}}}}}},
                                   {1, "Held", {}, {}}};
    roots[kLocalMachine].subkeys = {{1, "Last", {}, {}}};
    const std::string tree = ComposeRegistryTree(roots);

    Outcome normal = RemoveWithMemoryRefusedAfter(0, tree);
    EXPECT_EQ((std::set<std::string>{"HKEY_CURRENT_USER\\A\\C", "HKEY_CURRENT_USER\\A", "HKEY_CURRENT_USER\\Held"}),
              normal.failedKeys);
    bool bufferRefusedOnce = false;
    // The refusal moves through every allocation of the pass and past its end.
    for (long allowed = 1; allowed < 200; ++allowed) {
        Outcome outcome = RemoveWithMemoryRefusedAfter(allowed, tree);
        // A run may delete or record less than the normal one, but nothing that is not in it.
        for (const std::string& deletion : outcome.deletions)
            EXPECT_TRUE(normal.deletions.count(deletion)) << "allowed " << allowed << ": " << deletion;
        for (const std::string& key : outcome.failedKeys)
            EXPECT_TRUE(normal.failedKeys.count(key)) << "allowed " << allowed << ": " << key;
        EXPECT_FALSE(outcome.failedKeys.count("HKEY_CURRENT_USER\\A\\B")) << "allowed " << allowed;
        bufferRefusedOnce |= outcome.bufferRefused;
    }
    // Keeps the sweep from passing without ever having reached the refused buffer.
    EXPECT_TRUE(bufferRefusedOnce) << "no step refused the enumeration's name buffer";
}

}  // namespace
