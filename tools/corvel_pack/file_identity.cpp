/*
 * Answers what stands at a path and whether two paths reach one file, with one set of bodies for
 * Windows and another for systems with stat, behind the same signatures. On Windows both questions
 * go through a short-lived query handle; elsewhere one stat call for each path gives all that is
 * needed. No state is kept, so an answer holds for the moment of the call.
 */
#include "tools/corvel_pack/file_identity.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#ifdef _WIN32

namespace {

// Opened for no access at all, so that a file in use or without read rights is still examined.
HANDLE OpenForQuery(const std::string& path) {
    // Without FILE_FLAG_BACKUP_SEMANTICS a directory cannot be opened, and SameFile would be false
    // for two names of one directory.
    return CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

PathKind KindOfPath(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    HANDLE file = OpenForQuery(path);
    if (file == INVALID_HANDLE_VALUE) {
        // A file that another program holds in a way that refuses even this open is still a file.
        if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::kMissing;
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::kDirectory : PathKind::kRegular;
    }
    DWORD type = GetFileType(file);
    CloseHandle(file);
    // A reserved name such as NUL opens as a character device, whatever its attributes say.
    if (type == FILE_TYPE_CHAR) return PathKind::kDevice;
    if (type == FILE_TYPE_PIPE) return PathKind::kFifo;
    if (type != FILE_TYPE_DISK) return PathKind::kOther;
    // Directories are FILE_TYPE_DISK too, so only the attributes tell them from files.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return PathKind::kDirectory;
    return PathKind::kRegular;
}

bool SameFile(const std::string& a, const std::string& b) {
    BY_HANDLE_FILE_INFORMATION infoA, infoB;
    HANDLE fileA = OpenForQuery(a);
    if (fileA == INVALID_HANDLE_VALUE) return false;
    bool ok = GetFileInformationByHandle(fileA, &infoA) != 0;
    CloseHandle(fileA);
    // When the query on a failed, b is not opened and the invalid handle leads to the same return.
    HANDLE fileB = ok ? OpenForQuery(b) : INVALID_HANDLE_VALUE;
    if (fileB == INVALID_HANDLE_VALUE) return false;
    ok = GetFileInformationByHandle(fileB, &infoB) != 0;
    CloseHandle(fileB);
    return ok && infoA.dwVolumeSerialNumber == infoB.dwVolumeSerialNumber &&
           infoA.nFileIndexHigh == infoB.nFileIndexHigh && infoA.nFileIndexLow == infoB.nFileIndexLow;
}

#else

PathKind KindOfPath(const std::string& path) {
    struct stat info;
    // Any failure of stat counts as missing, a dangling symbolic link included, because stat
    // follows links.
    if (stat(path.c_str(), &info) != 0) return PathKind::kMissing;
    if (S_ISREG(info.st_mode)) return PathKind::kRegular;
    if (S_ISDIR(info.st_mode)) return PathKind::kDirectory;
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return PathKind::kDevice;
    if (S_ISFIFO(info.st_mode)) return PathKind::kFifo;
    return PathKind::kOther;
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat infoA, infoB;
    // An inode number is unique only within its device, so both must match. The order of the tests
    // keeps infoA and infoB unread until stat has filled them.
    return stat(a.c_str(), &infoA) == 0 && stat(b.c_str(), &infoB) == 0 && infoA.st_dev == infoB.st_dev &&
           infoA.st_ino == infoB.st_ino;
}

#endif

const char* DescribePathKind(PathKind kind) {
    switch (kind) {
    case PathKind::kMissing: return "nothing";
    case PathKind::kRegular: return "a regular file";
    case PathKind::kDirectory: return "a directory";
    case PathKind::kDevice: return "a device";
    case PathKind::kFifo: return "a FIFO";
    default: return "neither a file nor a directory";
    }
}
