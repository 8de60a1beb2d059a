// Things the uninstaller must leave alone, installed beside a product and checked byte for byte
// after the run.
//
// For every listed file, directory and registry entry of a ScriptContents the set holds near
// misses: siblings whose names extend, shorten or prefix the listed name (with letters in a
// different case, so that a prefix or case-folding match shows), and SharedDLLs values beside
// each listed shared file. Optionally also unlisted files inside listed directories; those
// directories then cannot be removed and show up among the failed directories, so a test asks
// for them only where that is its point. A few fixed sentinels stand in the sandbox root too.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "tools/writer/payload_writer.h"
#include "tests/support/sandbox.h"

namespace corvel_test {

struct SentinelOptions {
    bool insideListedDirectories = false;
};

class Sentinels {
public:
    // Creates the set (replacing whatever an earlier run left at those places) and records it.
    void Install(const Sandbox& sandbox, const ScriptContents& contents, const SentinelOptions& options = SentinelOptions());
    // One GoogleTest failure per sentinel that is missing or changed (content, read-only
    // attribute, value type or data), naming it, reported at the caller's file and line (the
    // compiler fills them in where the call stands).
    void ExpectUnchanged(const char* file = __builtin_FILE(), int line = __builtin_LINE()) const;
    // Removes the registry entries of the set (the files go with the sandbox directory).
    void RemoveRegistryEntries() const;

    size_t Count() const { return files_.size() + directories_.size() + values_.size() + keys_.size(); }
    const std::vector<std::string>& Files() const { return files_; }

private:
    struct FileSentinel {
        std::string path;
        std::string bytes;
        bool readOnly;
    };
    struct ValueSentinel {
        HKEY root;
        std::string key;
        std::string name;
        RegistryValue value;
    };
    struct KeySentinel {
        HKEY root;
        std::string key;
    };

    void AddFile(const std::string& path, const std::string& bytes, bool readOnly = false);
    void AddDirectory(const std::string& path);
    void AddValue(HKEY root, const std::string& key, const std::string& name, const RegistryValue& value);
    void AddKey(HKEY root, const std::string& key);

    std::vector<FileSentinel> fileRecords_;
    std::vector<std::string> files_;
    std::vector<std::string> directories_;
    std::vector<ValueSentinel> values_;
    std::vector<KeySentinel> keys_;
};

}  // namespace corvel_test
