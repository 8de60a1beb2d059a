// Reading the payload from the tail of the running executable.
#include "core/handles.h"
#include "core/process_state.h"
#include "info/format.h"
#include "info/payload.h"

namespace {

const char kCannotRead[] = "Couldn't read uninstallation information. Aborting.";
const char* const kOutOfMemory = kOutOfMemoryMessage;
const char* const kCorrupt = corvel_format::kMessageCorrupt;

constexpr uint32_t kOffsetBytes = corvel_format::kOffsetBytes;

// Reads exactly count bytes at the file's current position; false on any shortfall.
bool ReadExactly(HANDLE file, char* into, uint32_t count) {
    uint32_t total = 0;
    while (total < count) {
        DWORD got = 0;
        if (!ReadFile(file, into + total, count - total, &got, nullptr) || got == 0) return false;
        total += got;
    }
    return true;
}

bool Fail(const char* message, bool silentMode) {
    ShowStartupError(message, silentMode);
    return false;
}

}  // namespace

const char kOutOfMemoryMessage[] = "Out of memory. Aborting.";

void ShowStartupError(const char* message, bool silentMode) {
    if (!silentMode) MessageBoxA(nullptr, message, AppCaption, MB_ICONERROR);
}

bool LoadPayload(bool silentMode, ByteString& ownPath, ByteString& uninstallInfo) {
    char path[MAX_PATH + 1] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    ownPath.Assign(path);

    const char* terminatedPath = ownPath.CStr();
    if (!terminatedPath) return Fail(kCannotRead, silentMode);
    // The executable, closed once on every way out.
    FileHandle file(CreateFileA(terminatedPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsOpen()) return Fail(kCannotRead, silentMode);

    // A file too short to hold the offset, or one whose size or offset cannot be read, has no
    // payload to speak of: corrupt rather than an offset made of whatever the buffer held.
    DWORD size = GetFileSize(file.Get(), nullptr);
    if (size == INVALID_FILE_SIZE || size < kOffsetBytes) return Fail(kCorrupt, silentMode);
    uint8_t offsetBytes[kOffsetBytes];
    if (SetFilePointer(file.Get(), -static_cast<LONG>(kOffsetBytes), nullptr, FILE_END) == INVALID_SET_FILE_POINTER ||
        !ReadExactly(file.Get(), reinterpret_cast<char*>(offsetBytes), kOffsetBytes))
        return Fail(kCorrupt, silentMode);
    uint32_t offset = offsetBytes[0] | offsetBytes[1] << 8 | offsetBytes[2] << 16 | static_cast<uint32_t>(offsetBytes[3]) << 24;

    if (offset > size - kOffsetBytes) return Fail(kOutOfMemory, silentMode);
    uint32_t length = size - offset - kOffsetBytes;
    // The payload is read straight into the string that keeps it: one copy of it in memory.
    uninstallInfo.Assign("");
    if (!uninstallInfo.SetLength(length)) return Fail(kOutOfMemory, silentMode);
    // SetFilePointer takes a signed distance; an offset of 2 GiB or more needs the high half.
    LONG high = 0;
    SetLastError(NO_ERROR);
    if (SetFilePointer(file.Get(), static_cast<LONG>(offset), &high, FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
        GetLastError() != NO_ERROR)
        return Fail(kCorrupt, silentMode);
    bool readWhole = ReadExactly(file.Get(), reinterpret_cast<char*>(uninstallInfo.MutableBytes()), length);
    file.Close();
    if (!readWhole) return Fail(kCorrupt, silentMode);

    if (!UnscramblePayload(uninstallInfo)) return Fail(kCorrupt, silentMode);
    return true;
}
