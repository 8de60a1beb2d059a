// Reading the payload from the tail of the running executable.
#include "core/handles.h"
#include "core/process_state.h"
#include "core/run_log.h"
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

// The piece of the file on its way into the script: small enough to stay in the cache, a
// multiple of 8 bytes as the layers' pass wants it.
constexpr uint32_t kPieceBytes = 65536;
uint8_t g_piece[kPieceBytes];

#if defined(_WIN64)
// The longest path the system hands back: 32 767 UTF-16 units, up to three bytes each in UTF-8.
constexpr uint32_t kLongestOwnPathBytes = 32767 * 3 + 1;

// The 64-bit stubs run with UTF-8 as their code page and as long-path aware: their own path may
// take more than MAX_PATH bytes. The room grows while the result fills it (XP x64 then returns
// the room's size with neither an error nor a NUL). False when the path cannot be had.
bool ReadOwnPath(ByteString& ownPath) {
    for (uint32_t room = MAX_PATH + 1; room <= 2 * kLongestOwnPathBytes; room *= 2) {
        if (!ownPath.SetLengthToOverwrite(room)) return false;
        DWORD got = GetModuleFileNameA(nullptr, reinterpret_cast<char*>(ownPath.MutableBytes()), room);
        if (got == 0) return false;
        if (got < room) return ownPath.SetLength(got);
    }
    return false;
}
#else
bool ReadOwnPath(ByteString& ownPath) {
    char path[MAX_PATH + 1] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    ownPath.Assign(path);
    return true;
}
#endif

bool Fail(const char* message, bool silentMode) {
    ShowStartupError(message, silentMode);
    return false;
}

}  // namespace

const char kOutOfMemoryMessage[] = "Out of memory. Aborting.";

void ShowStartupError(const char* message, bool silentMode) {
    if (run_log::IsOn()) {
        run_log::Text("Start-up: stopped: ");
        run_log::Text(message);
        run_log::EndLine();
    }
    if (!silentMode) MessageBoxA(nullptr, message, AppCaption, MB_ICONERROR);
}

bool LoadPayload(bool silentMode, ByteString& ownPath, ByteString& uninstallInfo) {
    if (!ReadOwnPath(ownPath)) return Fail(kCannotRead, silentMode);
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
    // The offset, with both layers' trailers before it when the file is long enough to hold them.
    constexpr uint32_t kTrailerBytes = LayerRemover::kTrailerBytes;
    uint8_t tail[kTrailerBytes + kOffsetBytes];
    uint32_t tailBytes = size >= sizeof tail ? sizeof tail : kOffsetBytes;
    if (SetFilePointer(file.Get(), -static_cast<LONG>(tailBytes), nullptr, FILE_END) == INVALID_SET_FILE_POINTER ||
        !ReadExactly(file.Get(), reinterpret_cast<char*>(tail), tailBytes))
        return Fail(kCorrupt, silentMode);
    const uint8_t* offsetBytes = tail + tailBytes - kOffsetBytes;
    uint32_t offset = offsetBytes[0] | offsetBytes[1] << 8 | offsetBytes[2] << 16 | static_cast<uint32_t>(offsetBytes[3]) << 24;

    if (offset > size - kOffsetBytes) return Fail(kOutOfMemory, silentMode);
    uint32_t length = size - offset - kOffsetBytes;
    // Too short for the two layers' trailers: no script to speak of.
    if (length < kTrailerBytes) return Fail(kCorrupt, silentMode);
    uint32_t scriptLength = length - kTrailerBytes;
    // Each byte is written once, already without its layers: the string is not zero-filled
    // first, and the file is read in pieces that stay in the cache on their way.
    uninstallInfo.Assign("");
    if (!uninstallInfo.SetLengthToOverwrite(scriptLength)) return Fail(kOutOfMemory, silentMode);
    // SetFilePointer takes a signed distance; an offset of 2 GiB or more needs the high half.
    LONG high = 0;
    SetLastError(NO_ERROR);
    if (SetFilePointer(file.Get(), static_cast<LONG>(offset), &high, FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
        GetLastError() != NO_ERROR)
        return Fail(kCorrupt, silentMode);
    LayerRemover layers;
    layers.Begin(tail, length);
    uint8_t* script = uninstallInfo.MutableBytes();
    for (uint32_t done = 0; done < scriptLength;) {
        uint32_t count = scriptLength - done < kPieceBytes ? scriptLength - done : kPieceBytes;
        if (!ReadExactly(file.Get(), reinterpret_cast<char*>(g_piece), count)) {
            file.Close();
            return Fail(kCorrupt, silentMode);
        }
        layers.Take(g_piece, script + done, count);
        done += count;
    }
    file.Close();
    if (!layers.Intact()) return Fail(kCorrupt, silentMode);
    return true;
}
