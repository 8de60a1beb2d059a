#include "tests/support/system_state.h"

#include <aclapi.h>

#include "tests/support/sandbox.h"

namespace corvel_test {

std::string WindowsDir() {
    char path[MAX_PATH];
    GetWindowsDirectoryA(path, MAX_PATH);
    return path;
}

std::string SystemDir() {
    char path[MAX_PATH];
    GetSystemDirectoryA(path, MAX_PATH);
    return path;
}

std::string CommonFilesDir() {
    RegistryValue value;
    if (ReadValue(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", "CommonFilesDir", &value))
        return std::string(value.data.c_str());
    return "C:\\Program Files\\Common Files";
}

const char kSessionManagerKey[] = "System\\CurrentControlSet\\Control\\Session Manager";

std::vector<std::string> PendingDeletions() {
    std::vector<std::string> sources;
    RegistryValue value;
    if (!ReadValue(HKEY_LOCAL_MACHINE, kSessionManagerKey, "PendingFileRenameOperations", &value)) return sources;
    std::vector<std::string> strings;
    for (size_t pos = 0; pos < value.data.size();) {
        size_t end = value.data.find('\0', pos);
        if (end == std::string::npos) end = value.data.size();
        strings.push_back(value.data.substr(pos, end - pos));
        pos = end + 1;
    }
    // Pairs of source and target; an empty string ends the list.
    for (size_t i = 0; i + 1 < strings.size() && !strings[i].empty(); i += 2) {
        std::string source = strings[i];
        if (source.compare(0, 4, "\\??\\") == 0) source.erase(0, 4);
        sources.push_back(source);
    }
    return sources;
}

bool IsPendingDeletion(const std::string& path) {
    for (const std::string& source : PendingDeletions())
        if (lstrcmpiA(source.c_str(), path.c_str()) == 0) return true;
    return false;
}

std::string WininitPath() {
    char directory[MAX_PATH] = {};
    GetWindowsDirectoryA(directory, MAX_PATH);
    std::string path = directory;
    // GetWindowsDirectoryA ends its result with a backslash only when that is the root of a drive.
    if (path.empty() || path.back() != '\\') path += '\\';
    return path + "wininit.ini";
}

// Gives an empty string for a path that does not exist, since the buffer then stays as
// initialised.
std::string ShortPathOf(const std::string& path) {
    char buffer[MAX_PATH] = {};
    GetShortPathNameA(path.c_str(), buffer, MAX_PATH);
    return buffer;
}

WriteRefusal::WriteRefusal(HKEY root, const std::string& keyPath) {
    if (RegOpenKeyExA(root, keyPath.c_str(), 0, READ_CONTROL | WRITE_DAC, &key_) != ERROR_SUCCESS) {
        key_ = nullptr;
        return;
    }
    if (GetSecurityInfo(key_, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, &oldDacl_, nullptr,
                        &oldDescriptor_) != ERROR_SUCCESS)
        return;
    BYTE everyone[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof everyone;
    if (!CreateWellKnownSid(WinWorldSid, nullptr, everyone, &sidSize)) return;
    // A DACL refuses whatever it does not grant, so a key that had none would lose reading too if
    // only the denial were added; hence the second entry. Access is checked when a key is opened,
    // so handles already open for writing keep their rights.
    EXPLICIT_ACCESS_A entries[2] = {};
    entries[0].grfAccessPermissions = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK;
    entries[0].grfAccessMode = DENY_ACCESS;
    entries[1].grfAccessPermissions = KEY_ALL_ACCESS;
    entries[1].grfAccessMode = GRANT_ACCESS;
    for (EXPLICIT_ACCESS_A& entry : entries) {
        entry.grfInheritance = NO_INHERITANCE;
        entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        entry.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
        entry.Trustee.ptstrName = reinterpret_cast<LPSTR>(everyone);
    }
    PACL newDacl = nullptr;
    if (SetEntriesInAclA(2, entries, oldDacl_, &newDacl) != ERROR_SUCCESS) return;
    refused_ = SetSecurityInfo(key_, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, newDacl, nullptr) ==
               ERROR_SUCCESS;
    LocalFree(newDacl);
}

WriteRefusal::~WriteRefusal() {
    // oldDacl_ points into oldDescriptor_, so the old list is put back before the descriptor is
    // freed. Each step checks its own member, as the constructor may have stopped halfway.
    if (refused_) SetSecurityInfo(key_, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, oldDacl_, nullptr);
    if (oldDescriptor_) LocalFree(oldDescriptor_);
    if (key_) RegCloseKey(key_);
}

Windows98Mode::Windows98Mode(const std::string& exeName) : key_("Software\\Wine\\AppDefaults\\" + exeName) {
    set_ = SetStringValue(HKEY_CURRENT_USER, key_, "Version", "win98");
}

// Deletes the program's whole key, not just the Version value.
Windows98Mode::~Windows98Mode() { DeleteKeyTree(HKEY_CURRENT_USER, key_); }

bool BedReportsWindows95Family() {
    OSVERSIONINFOA version = {};
    // GetVersionExA fails unless the size is filled in, and a failure counts as no.
    version.dwOSVersionInfoSize = sizeof version;
    return GetVersionExA(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS;
}

}  // namespace corvel_test
