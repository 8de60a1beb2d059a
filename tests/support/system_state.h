// State of the bed that outlives a run and concerns every program in it: the system's list of
// pending renames and deletions, wininit.ini, key security, and the Windows version that Wine
// reports to a program.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace corvel_test {

extern const char kSessionManagerKey[];  // under HKEY_LOCAL_MACHINE

// Sources of the system's pending renames and deletions, "\??\" prefix taken off.
std::vector<std::string> PendingDeletions();
bool IsPendingDeletion(const std::string& path);

// The system's folders as this process sees them (the common files folder from the registry).
std::string WindowsDir();
std::string SystemDir();
std::string CommonFilesDir();

// The Windows directory's wininit.ini.
std::string WininitPath();
std::string ShortPathOf(const std::string& path);

// Refuses KEY_SET_VALUE, KEY_CREATE_SUB_KEY and KEY_CREATE_LINK on one key to everyone until
// destroyed; reading stays allowed. The server keeps the change in memory only.
class WriteRefusal {
public:
    WriteRefusal(HKEY root, const std::string& keyPath);
    WriteRefusal(const WriteRefusal&) = delete;
    WriteRefusal& operator=(const WriteRefusal&) = delete;
    ~WriteRefusal();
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
    explicit Windows98Mode(const std::string& exeName);
    Windows98Mode(const Windows98Mode&) = delete;
    Windows98Mode& operator=(const Windows98Mode&) = delete;
    ~Windows98Mode();
    bool IsSet() const { return set_; }

private:
    std::string key_;
    bool set_ = false;
};

// Whether the bed reports the Windows 95 family to programs it has no per-program setting for
// (the version matrix sets the whole prefix to one version).
bool BedReportsWindows95Family();

}  // namespace corvel_test
