/*
 * Gives each test its own directory and HKEY_CURRENT_USER key, cleared and made again on
 * construction, together with the Win32 file and registry helpers that fill them and check them
 * afterwards. The removing helpers count something already absent as success, so set-up runs the
 * same way on a first and on a repeated run. Registry helpers open their key through one owner
 * class for the length of a call, and the typed setters and shared-count functions build on the
 * raw value functions. HeldOpenFile starts a second process and learns from a marker file that the
 * path is open.
 */
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <vector>

namespace corvel_test {

namespace {

const char kSandboxBase[] = "C:\\corvel-tests";
const char kTestKeyBase[] = "Software\\CorvelTest";

// GoogleTest gives a null info outside a running test, so sandboxes made there without a name
// share "no-test".
std::string CurrentTestName() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!info) return "no-test";
    return std::string(info->test_suite_name()) + "." + info->name();
}

// Keeps the name a single path component and a single key level: the slashes of a parameterised
// test such as "All/Copy.Works/0" turn it into "All_Copy.Works_0".
std::string Sanitized(const std::string& name) {
    std::string out = name;
    for (char& c : out) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_';
        if (!keep) c = '_';
    }
    return out;
}

// An open registry key, closed when the owner goes.
class OpenKey {
public:
    OpenKey(HKEY root, const std::string& path, REGSAM access, bool create) {
        LONG result = create ? RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, access, nullptr, &key_, nullptr)
                             : RegOpenKeyExA(root, path.c_str(), 0, access, &key_);
        // The null handle is the one sign of failure that Get(), operator bool and the destructor
        // go by; the error code itself is dropped.
        if (result != ERROR_SUCCESS) key_ = nullptr;
    }
    // A copy would close the same handle a second time.
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;
    ~OpenKey() {
        if (key_) RegCloseKey(key_);
    }
    HKEY Get() const { return key_; }
    explicit operator bool() const { return key_ != nullptr; }

private:
    HKEY key_ = nullptr;
};

}  // namespace

// name_ comes first because both root_ and testKey_ are built from it.
Sandbox::Sandbox(const std::string& name) : name_(Sanitized(name.empty() ? CurrentTestName() : name)) {
    root_ = std::string(kSandboxBase) + "\\" + name_;
    testKey_ = std::string(kTestKeyBase) + "\\" + name_;
    RemoveTree(root_);
    MakeDirectories(root_);
    DeleteKeyTree(HKEY_CURRENT_USER, testKey_);
    CreateKey(HKEY_CURRENT_USER, testKey_);
}

std::string Sandbox::Path(const std::string& relative) const { return root_ + "\\" + relative; }

bool SetWriteTime(const std::string& path, const FILETIME& time) {
    // Asks for attribute access only, and OPEN_EXISTING makes a missing file fail instead of being
    // created. The two null times in the next call leave creation and last-access time as they
    // are.
    HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BOOL ok = SetFileTime(file, nullptr, nullptr, &time);
    CloseHandle(file);
    return ok != 0;
}

// "C:\a\b" gives "C:\a", "C:\a" gives "C:", and a name without a backslash gives an empty string.
std::string ParentOf(const std::string& path) {
    size_t slash = path.find_last_of('\\');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool MakeDirectories(const std::string& path) {
    if (path.empty() || DirectoryExists(path)) return true;
    std::string parent = ParentOf(path);
    // Recursion stops at a drive such as "C:", which has size 2 and cannot be created. For
    // "C:\corvel-tests\x" it first makes "C:\corvel-tests", then the directory itself.
    if (!parent.empty() && parent.size() > 2 && !MakeDirectories(parent)) return false;
    // The second check accepts a directory that another process made between the test above and
    // this call.
    return CreateDirectoryA(path.c_str(), nullptr) || DirectoryExists(path);
}

bool WriteFileBytes(const std::string& path, const std::string& bytes) {
    MakeDirectories(ParentOf(path));
    // CREATE_ALWAYS is refused on a read-only file, so the attribute goes first. It is not put
    // back: a caller that wants it must set it after writing.
    if (IsReadOnly(path)) SetReadOnly(path, false);
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    // Empty content skips the write, and written stays 0, which matches the size compared below.
    BOOL ok = bytes.empty() || WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == bytes.size();
}

bool ReadFileBytes(const std::string& path, std::string* bytes) {
    // Sharing read, write and delete lets this succeed while another process has the file open for
    // writing or deletion, provided that process shares reading.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD size = GetFileSize(file, nullptr);
    std::string content(size, '\0');
    DWORD total = 0;
    // ReadFile may deliver less than asked, so reading goes on until size bytes are in. A file
    // that shrank meanwhile gives got == 0 and ends the loop, and the function returns false with
    // *bytes untouched.
    while (total < size) {
        DWORD got = 0;
        if (!ReadFile(file, &content[total], size - total, &got, nullptr) || got == 0) break;
        total += got;
    }
    CloseHandle(file);
    if (total != size) return false;
    *bytes = content;
    return true;
}

// A missing file and an empty one look the same here; use ReadFileBytes or FileExists where the
// difference matters.
std::string ReadFileOrEmpty(const std::string& path) {
    std::string bytes;
    return ReadFileBytes(path, &bytes) ? bytes : std::string();
}

bool FileExists(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool PathExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool IsReadOnly(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

bool SetReadOnly(const std::string& path, bool readOnly) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    // Changes one bit of the current attributes, so hidden, system and the others survive.
    attributes = readOnly ? (attributes | FILE_ATTRIBUTE_READONLY) : (attributes & ~FILE_ATTRIBUTE_READONLY);
    return SetFileAttributesA(path.c_str(), attributes);
}

bool RemoveTree(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return true;
    // DeleteFileA and RemoveDirectoryA both refuse a read-only target.
    if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesA(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return DeleteFileA(path.c_str()) || !PathExists(path);
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((path + "\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::string name = entry.cFileName;
            // Following "." or ".." would recurse into the same directory or climb out of the
            // tree. Results of the children are not needed: anything left makes RemoveDirectoryA
            // below fail, because the directory is not empty.
            if (name != "." && name != "..") RemoveTree(path + "\\" + name);
        } while (FindNextFileA(search, &entry));
        // The search handle keeps the directory in use, so it must be closed before the directory
        // is removed.
        FindClose(search);
    }
    return RemoveDirectoryA(path.c_str()) || !PathExists(path);
}

// Copies content only: attributes and times of the source are not carried over, and a read-only
// target is overwritten and loses that attribute.
bool CopyFileTo(const std::string& from, const std::string& to) {
    MakeDirectories(ParentOf(to));
    std::string bytes;
    return ReadFileBytes(from, &bytes) && WriteFileBytes(to, bytes);
}

// Returns once the file is held or the attempt has failed, so tests must check IsHeld() before
// relying on the hold.
HeldOpenFile::HeldOpenFile(const std::string& path, HoldMode mode) {
    std::string holder = WinePathOfUnix(CORVEL_HOLDOPEN_UNIX_PATH);
    std::string ready = path + ".held";
    // A marker left by an earlier holder would otherwise be taken for this one's.
    DeleteFileA(ready.c_str());
    std::string flag = mode == HoldMode::kDeleteAccess ? "--delete-access " : "";
    // The quotes keep a path with spaces one argument.
    if (!holder_.Start(holder, flag + "\"" + path + "\"")) return;
    // The holder writes <path>.held once the file is open.
    for (int i = 0; i < 500 && holder_.IsRunning(); ++i) {
        if (FileExists(ready)) {
            held_ = true;
            DeleteFileA(ready.c_str());
            return;
        }
        Sleep(10);
    }
    holder_.Kill();
}

HeldOpenFile::~HeldOpenFile() { Release(); }

void HeldOpenFile::Release() {
    // The system closes the holder's handle when its process ends, which frees the file. The
    // destructor comes here too, so Kill() also gets called on a holder that was already released
    // or never started.
    holder_.Kill();
    held_ = false;
}

bool CreateKey(HKEY root, const std::string& keyPath) { return static_cast<bool>(OpenKey(root, keyPath, KEY_WRITE, true)); }

bool KeyExists(HKEY root, const std::string& keyPath) { return static_cast<bool>(OpenKey(root, keyPath, KEY_READ, false)); }

// Deletes depth first, since RegDeleteKeyA refuses a key that still has subkeys.
bool DeleteKeyTree(HKEY root, const std::string& keyPath) {
    {
        OpenKey key(root, keyPath, KEY_READ | KEY_WRITE, false);
        // The second open, for reading only, tells an absent key (true) from one that can be read
        // but not written (false).
        if (!key) return !KeyExists(root, keyPath);
        std::vector<std::string> subkeys;
        char name[256];
        // Names are collected before anything is deleted because deletion shifts the indexes: with
        // a, b and c, removing a at index 0 moves b there, and index 1 would then skip to c.
        for (DWORD index = 0;; ++index) {
            // RegEnumKeyExA overwrites length with the name's length, so the buffer size has to be
            // set again each time.
            DWORD length = sizeof(name);
            if (RegEnumKeyExA(key.Get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            subkeys.push_back(name);
        }
        for (const std::string& subkey : subkeys) DeleteKeyTree(root, keyPath + "\\" + subkey);
    }
    // The block above has closed this key's handle by now, so no handle of our own delays the
    // deletion.
    return RegDeleteKeyA(root, keyPath.c_str()) == ERROR_SUCCESS || !KeyExists(root, keyPath);
}

bool SetRawValue(HKEY root, const std::string& keyPath, const std::string& name, const RegistryValue& value) {
    // Opened with create, so setting a value also makes a missing key.
    OpenKey key(root, keyPath, KEY_WRITE, true);
    return key && RegSetValueExA(key.Get(), name.c_str(), 0, value.type, reinterpret_cast<const BYTE*>(value.data.data()),
                                 static_cast<DWORD>(value.data.size())) == ERROR_SUCCESS;
}

bool SetStringValue(HKEY root, const std::string& keyPath, const std::string& name, const std::string& value) {
    // REG_SZ data includes its terminating zero: "abc" is stored as 4 bytes.
    return SetRawValue(root, keyPath, name, RegistryValue{REG_SZ, value + std::string(1, '\0')});
}

bool SetDwordValue(HKEY root, const std::string& keyPath, const std::string& name, DWORD value) {
    return SetRawValue(root, keyPath, name, RegistryValue{REG_DWORD, std::string(reinterpret_cast<const char*>(&value), 4)});
}

// Asks for the size first, then for the data. A null value pointer makes this a pure existence
// check, as ValueExists uses it.
bool ReadValue(HKEY root, const std::string& keyPath, const std::string& name, RegistryValue* value) {
    OpenKey key(root, keyPath, KEY_READ, false);
    if (!key) return false;
    DWORD type = 0, size = 0;
    if (RegQueryValueExA(key.Get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
    std::string data(size, '\0');
    if (size && RegQueryValueExA(key.Get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&data[0]), &size) !=
                    ERROR_SUCCESS)
        return false;
    // The second query reports the size it really delivered, which may be smaller than the first
    // answer.
    data.resize(size);
    if (value) *value = RegistryValue{type, data};
    return true;
}

bool ValueExists(HKEY root, const std::string& keyPath, const std::string& name) {
    return ReadValue(root, keyPath, name, nullptr);
}

// True whenever the value is gone afterwards, whether it was deleted, never there, or its key is
// missing.
bool DeleteValue(HKEY root, const std::string& keyPath, const std::string& name) {
    OpenKey key(root, keyPath, KEY_WRITE, false);
    if (!key) return !KeyExists(root, keyPath);
    LONG result = RegDeleteValueA(key.Get(), name.c_str());
    return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND;
}

const char* RootName(HKEY root) {
    if (root == HKEY_CLASSES_ROOT) return "HKEY_CLASSES_ROOT";
    if (root == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
    if (root == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
    if (root == HKEY_USERS) return "HKEY_USERS";
    return "?";
}

// The extern declaration in the header gives this constant external linkage; a const at namespace
// scope would otherwise be private to this source.
const char kSharedDllsKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";

bool SetSharedCount(const std::string& path, DWORD count) { return SetDwordValue(HKEY_LOCAL_MACHINE, kSharedDllsKey, path, count); }

bool GetSharedCount(const std::string& path, DWORD* count) {
    RegistryValue value;
    if (!ReadValue(HKEY_LOCAL_MACHINE, kSharedDllsKey, path, &value)) return false;
    DWORD number = 0;
    // Copies at most 4 bytes over a zeroed number and ignores the value's type: a single byte 05
    // reads as 5, and longer data counts by its first 4 bytes.
    memcpy(&number, value.data.data(), value.data.size() < 4 ? value.data.size() : 4);
    *count = number;
    return true;
}

bool DeleteSharedCount(const std::string& path) { return DeleteValue(HKEY_LOCAL_MACHINE, kSharedDllsKey, path); }

}  // namespace corvel_test
