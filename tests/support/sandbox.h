// A fresh place per test: the directory C:\corvel-tests\<suite>.<test>\ and the registry key
// HKEY_CURRENT_USER\Software\CorvelTest\<suite>.<test>, both removed first when an earlier run
// left them, and left in place afterwards for inspection. Plus file and registry helpers that
// tests use to set up a product and to check what the uninstaller left.
#pragma once

#include <windows.h>

#include <string>

#include "tools/driver/process.h"
#include "tools/driver/wine_path.h"

namespace corvel_test {

class Sandbox {
public:
    // Named after the running GoogleTest test (characters other than letters, digits, '.', '-'
    // and '_' become '_'), or after name when it is given.
    explicit Sandbox(const std::string& name = "");
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::string& Name() const { return name_; }
    // C:\corvel-tests\<name>, without a trailing backslash.
    const std::string& Root() const { return root_; }
    // Root() + "\" + relative.
    std::string Path(const std::string& relative) const;
    // Software\CorvelTest\<name> (under HKEY_CURRENT_USER), without a trailing backslash.
    const std::string& TestKey() const { return testKey_; }
    // A product name unique to this test: the uninstaller's mutex is named after it, so
    // tests running in parallel never meet each other's instance.
    std::string ProductName() const { return "Corvel Test " + name_; }

private:
    std::string name_;
    std::string root_;
    std::string testKey_;
};

// Files. Parent directories are made as needed.
bool WriteFileBytes(const std::string& path, const std::string& bytes);
bool ReadFileBytes(const std::string& path, std::string* bytes);
std::string ReadFileOrEmpty(const std::string& path);
bool FileExists(const std::string& path);       // a file, not a directory
bool DirectoryExists(const std::string& path);
bool PathExists(const std::string& path);
bool MakeDirectories(const std::string& path);  // the whole chain, like mkdir -p
bool IsReadOnly(const std::string& path);
bool SetReadOnly(const std::string& path, bool readOnly);
// Removes a file or a whole tree, clearing read-only attributes; true when nothing is left.
bool RemoveTree(const std::string& path);
// The file's last-write time.
bool SetWriteTime(const std::string& path, const FILETIME& time);
// Copies a file, making parent directories.
bool CopyFileTo(const std::string& from, const std::string& to);
// The directory part of a path (up to, not including, the last backslash).
std::string ParentOf(const std::string& path);

// Holds path open from a second process, released when destroyed.
//   kNoDeleteSharing: read access, sharing read and write but not delete, so that DeleteFileA
//     from the uninstaller's process fails with a sharing violation (32).
//   kDeleteAccess: delete access, sharing everything: a program can still be started from the
//     file, but opening it for reading with FILE_SHARE_READ alone fails (32).
enum class HoldMode { kNoDeleteSharing, kDeleteAccess };
class HeldOpenFile {
public:
    explicit HeldOpenFile(const std::string& path, HoldMode mode = HoldMode::kNoDeleteSharing);
    HeldOpenFile(const HeldOpenFile&) = delete;
    HeldOpenFile& operator=(const HeldOpenFile&) = delete;
    ~HeldOpenFile();
    bool IsHeld() const { return held_; }
    void Release();

private:
    ChildProcess holder_;
    bool held_ = false;
};

// Registry. keyPath is relative to root ("Software\CorvelTest\x\y"). Values are compared and
// copied as raw type + bytes.
struct RegistryValue {
    DWORD type = 0;
    std::string data;
    bool operator==(const RegistryValue& other) const { return type == other.type && data == other.data; }
};
bool CreateKey(HKEY root, const std::string& keyPath);
bool KeyExists(HKEY root, const std::string& keyPath);
bool DeleteKeyTree(HKEY root, const std::string& keyPath);  // true also when it was absent
bool SetStringValue(HKEY root, const std::string& keyPath, const std::string& name, const std::string& value);
bool SetDwordValue(HKEY root, const std::string& keyPath, const std::string& name, DWORD value);
bool SetRawValue(HKEY root, const std::string& keyPath, const std::string& name, const RegistryValue& value);
bool ReadValue(HKEY root, const std::string& keyPath, const std::string& name, RegistryValue* value);
bool ValueExists(HKEY root, const std::string& keyPath, const std::string& name);
bool DeleteValue(HKEY root, const std::string& keyPath, const std::string& name);
// "HKEY_CURRENT_USER" and so on: how the failed-keys list begins a full key path.
const char* RootName(HKEY root);

// HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\SharedDLLs, shared by every test:
// use value names under your sandbox's directory only.
extern const char kSharedDllsKey[];
bool SetSharedCount(const std::string& path, DWORD count);
// False when the value is absent; *count then untouched.
bool GetSharedCount(const std::string& path, DWORD* count);
bool DeleteSharedCount(const std::string& path);

}  // namespace corvel_test
