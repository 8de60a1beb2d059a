#include "tools/corvel_pack/whole_file.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <algorithm>
#include <new>

namespace {

// The size of an open file on a disk; false for a pipe or a device, whose size is what it gives.
// ftell's long holds no more than 2 GiB - 1 on Windows, so the size is asked of the system.
bool SizeOnDisk(FILE* file, uint64_t& size) {
#ifdef _WIN32
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK) return false;
    DWORD high = 0;
    DWORD low = GetFileSize(handle, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
    size = (uint64_t(high) << 32) | low;
    return true;
#else
    struct stat info;
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    size = static_cast<uint64_t>(info.st_size);
    return true;
#endif
}

std::string TooLarge(const std::string& path, const std::string& size) {
    return "cannot read " + path + ": it holds " + size + " bytes; corvel-pack reads files of less than 1 GiB";
}

// The one place where the runtime would throw: a block that memory cannot give is a sentence.
bool MakeRoom(std::string& bytes, size_t size) {
    try {
        bytes.reserve(size);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& error) {
    bytes.clear();
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) {
        error = "cannot read " + path + ": " + strerror(errno);
        return false;
    }
    // A file of a known size is read in one call into one block; what a device or a pipe gives,
    // or what the file gained meanwhile, is appended as it comes.
    uint64_t size = 0;
    bool ok = true;
    if (SizeOnDisk(file, size)) {
        if (size > kLargestInput) {
            error = TooLarge(path, std::to_string(size));
            ok = false;
        } else if (!MakeRoom(bytes, static_cast<size_t>(size))) {
            error = "cannot read " + path + ": not enough memory for its " + std::to_string(size) + " bytes";
            ok = false;
        } else if (size > 0) {
            bytes.resize(static_cast<size_t>(size));
            bytes.resize(fread(&bytes[0], 1, bytes.size(), file));
        }
    }
    static char buffer[65536];
    size_t got;
    while (ok && (got = fread(buffer, 1, sizeof buffer, file)) > 0) {
        if (got > kLargestInput - bytes.size()) {
            error = TooLarge(path, "more than " + std::to_string(kLargestInput));
            ok = false;
        } else if (bytes.size() + got > bytes.capacity() &&
                   !MakeRoom(bytes, static_cast<size_t>(std::min<uint64_t>(2 * bytes.size() + got, kLargestInput)))) {
            error = "cannot read " + path + ": not enough memory for more than " + std::to_string(bytes.size()) + " bytes";
            ok = false;
        } else {
            bytes.append(buffer, got);
        }
    }
    if (ok && ferror(file)) {
        error = "cannot read " + path + ": " + strerror(errno);
        ok = false;
    }
    fclose(file);
    if (!ok) bytes.clear();
    return ok;
}
