// Driving a whole windowed run of the uninstaller, and the system state that a run leaves for
// the next start of Windows: the pending-deletion list and wininit.ini.
#pragma once

#include <windows.h>
#include <aclapi.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/product.h"
#include "tests/support/sandbox.h"
#include "tests/support/window_driver.h"
#include "ui/resource_ids.h"

namespace corvel_test {

inline bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs = kWindowTimeoutMs) {
    DWORD start = GetTickCount();
    for (;;) {
        if (condition()) return true;
        if (GetTickCount() - start >= timeoutMs) return false;
        Sleep(20);
    }
}

// The progress window and message boxes share one caption: the window is the one with a title.
inline HWND WaitForProgressWindow(DWORD processId) {
    HWND found = nullptr;
    WaitUntil([&] {
        for (HWND window : VisibleWindowsOf(processId))
            if (HasControl(window, IDC_TITLE)) found = window;
        return found != nullptr;
    });
    return found;
}

// A visible message box of the process (any caption), or null after the time-out.
inline HWND WaitForMessageBox(DWORD processId) {
    HWND found = nullptr;
    WaitUntil([&] {
        for (HWND window : VisibleWindowsOf(processId))
            if (HasControl(window, kMessageBoxTextId)) found = window;
        return found != nullptr;
    });
    return found;
}

// Answers the start-up confirmation with Yes; false when it did not come.
inline bool ConfirmRemoval(ChildProcess& run) {
    HWND box = WaitForWindow(run.Id(), kUninstallerCaption, kWindowTimeoutMs);
    if (!box || !HasControl(box, kMessageBoxTextId)) return false;
    return PressButton(box, IDYES);
}

// The status line is set last at the finish.
inline bool WaitForCompletion(HWND progress) {
    return WaitUntil([&] { return !ControlText(progress, IDC_STATUS).empty(); });
}

// A name no earlier run in this bed has used: the pending-deletion list outlives every run, so a
// fixed name could be found there from before.
inline std::string FreshUninstallerPath(const Sandbox& box) {
    return box.Path("uninst-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount()) + ".exe");
}

inline const char kSessionManagerKey[] = "System\\CurrentControlSet\\Control\\Session Manager";

// Sources of the system's pending renames and deletions, "\??\" prefix taken off.
inline std::vector<std::string> PendingDeletions() {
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

inline bool IsPendingDeletion(const std::string& path) {
    for (const std::string& source : PendingDeletions())
        if (lstrcmpiA(source.c_str(), path.c_str()) == 0) return true;
    return false;
}

// Refuses KEY_SET_VALUE, KEY_CREATE_SUB_KEY and KEY_CREATE_LINK on one key to everyone until
// destroyed; reading stays allowed. The server keeps the change in memory only.
class WriteRefusal {
public:
    WriteRefusal(HKEY root, const std::string& keyPath) {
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
        refused_ = SetSecurityInfo(key_, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, newDacl,
                                   nullptr) == ERROR_SUCCESS;
        LocalFree(newDacl);
    }
    WriteRefusal(const WriteRefusal&) = delete;
    WriteRefusal& operator=(const WriteRefusal&) = delete;
    ~WriteRefusal() {
        if (refused_) SetSecurityInfo(key_, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, oldDacl_, nullptr);
        if (oldDescriptor_) LocalFree(oldDescriptor_);
        if (key_) RegCloseKey(key_);
    }
    bool IsRefused() const { return refused_; }

private:
    HKEY key_ = nullptr;
    PACL oldDacl_ = nullptr;
    PSECURITY_DESCRIPTOR oldDescriptor_ = nullptr;
    bool refused_ = false;
};

// Makes Wine report the Windows 95 family (4.10, platform 1) to programs of one file name
// until destroyed.
class Windows98Mode {
public:
    explicit Windows98Mode(const std::string& exeName) : key_("Software\\Wine\\AppDefaults\\" + exeName) {
        set_ = SetStringValue(HKEY_CURRENT_USER, key_, "Version", "win98");
    }
    Windows98Mode(const Windows98Mode&) = delete;
    Windows98Mode& operator=(const Windows98Mode&) = delete;
    ~Windows98Mode() { DeleteKeyTree(HKEY_CURRENT_USER, key_); }
    bool IsSet() const { return set_; }

private:
    std::string key_;
    bool set_ = false;
};

inline std::string ShortPathOf(const std::string& path) {
    char buffer[MAX_PATH] = {};
    GetShortPathNameA(path.c_str(), buffer, MAX_PATH);
    return buffer;
}

inline std::string WininitPath() {
    char directory[MAX_PATH] = {};
    GetWindowsDirectoryA(directory, MAX_PATH);
    std::string path = directory;
    if (path.empty() || path.back() != '\\') path += '\\';
    return path + "wininit.ini";
}

}  // namespace corvel_test
