// The registry walker over any bytes, in both passes, against the in-memory registry.
//
// First against a registry in which every listed key exists and opens: then only a malformed
// tree can fail the check pass, so the check must agree with IsWellFormedRegistryTree. Then
// against a registry whose keys refuse, vanish and hold unlisted subkeys by a hash of their
// names: no handle may leak or be closed twice, no root may be closed, every name deleted must lie
// inside the section's bytes, and FailedKeys must hold no path twice ignoring case.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>

#include "core/byte_string.h"
#include "info/registry_tree.h"
#include "tests/info/fake_registry.h"

namespace {

const uint8_t* g_sectionStart;
const uint8_t* g_sectionEnd;
RegistryCalls g_fake;

uint32_t Hash(const char* name) {
    uint32_t h = 2166136261u;
    for (const char* p = name; *p; ++p) h = (h ^ static_cast<uint8_t>(*p)) * 16777619u;
    return h;
}

void RequireNameInSection(const char* name) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(name);
    if (p < g_sectionStart || p >= g_sectionEnd || !memchr(p, 0, g_sectionEnd - p)) abort();
}

LONG OpenKey(HKEY parent, const char* name, DWORD options, REGSAM access, HKEY* result) {
    RequireNameInSection(name);
    uint32_t h = Hash(name);
    if (h % 17 == 0) return ERROR_FILE_NOT_FOUND;
    if (h % 19 == 0) return 1018;  // a key deleted meanwhile
    return g_fake.OpenKey(parent, name, options, access, result);
}

LONG DeleteValue(HKEY key, const char* name) {
    RequireNameInSection(name);
    return g_fake.DeleteValue(key, name);
}

LONG DeleteKey(HKEY parent, const char* name) {
    RequireNameInSection(name);
    if (!*name) abort();  // would delete the parent itself
    return g_fake.DeleteKey(parent, name);
}

void Harden(FakeRegistry::Key& key) {
    uint32_t h = Hash(key.name.c_str());
    key.denyWrite = h % 7 == 0;
    key.denyRead = h % 11 == 0;
    key.denyDelete = h % 5 == 0;
    key.readOnlyOpenResult = h % 13 == 0 ? ERROR_FILE_NOT_FOUND : 0;
    if (h % 3 == 0) {
        std::unique_ptr<FakeRegistry::Key>& unlisted = key.subkeys["UNLISTED BY ANY TREE"];
        unlisted.reset(new FakeRegistry::Key);
        unlisted->name = "Unlisted by any tree";
        unlisted->parent = &key;
    }
}

void RequireDistinctIgnoringCase(const ByteString& failedKeys) {
    std::set<std::string> seen;
    std::string text(reinterpret_cast<const char*>(failedKeys.Bytes()), failedKeys.Length());
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        std::string line = text.substr(start, end - start);
        for (char& c : line) c = static_cast<char>(FoldCase(static_cast<uint8_t>(c)));
        if (!seen.insert(line).second) abort();
    }
    if (start != text.size()) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    ByteString section;
    if (size) section.Append(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size));
    bool wellFormed = IsWellFormedRegistryTree(data, static_cast<uint32_t>(size));

    {
        FakeRegistry fake;
        fake.createMissingKeys = true;
        if (CheckRegistryAccess(FakeRegistry::Calls(), section) != wellFormed) abort();
        if (!fake.HandleProblems().empty() || !fake.Logged("delete ").empty()) abort();
    }
    {
        FakeRegistry fake;
        fake.createMissingKeys = true;
        fake.onCreate = Harden;
        g_fake = FakeRegistry::Calls();
        g_sectionStart = section.Bytes();
        g_sectionEnd = section.Bytes() + section.Length();
        RegistryCalls calls = g_fake;
        calls.OpenKey = OpenKey;
        calls.DeleteValue = DeleteValue;
        calls.DeleteKey = DeleteKey;
        CheckRegistryAccess(calls, section);
        ByteString failedKeys;
        RemoveRegistryEntries(calls, section, failedKeys);
        if (!fake.HandleProblems().empty()) abort();
        // A key name may hold CR LF itself; its path is then one entry that reads as two lines,
        // and line by line the list can no longer be judged.
        if (!memmem(data, size, "\r\n", 2)) RequireDistinctIgnoringCase(failedKeys);
    }
    return 0;
}
