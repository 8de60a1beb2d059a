// Whole-file reading and writing for ByteString (Windows only: the file calls are the platform's).
#include "core/byte_string.h"
#include "core/handles.h"

FileLoadResult ByteString::LoadFile(const char* path, uint32_t offset, uint32_t maxBytes) {
    FileHandle file(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // The file is opened before the string is touched, so a failure here can leave the content
    // alone.
    if (!file.IsOpen()) return kFileCannotOpen;
    DWORD size = GetFileSize(file.Get(), nullptr);
    if (size == INVALID_FILE_SIZE || offset >= size) {
        Resize(0);
        length_ = 0;
        return kFileNothingToRead;
    }
    // A size of 100, offset 40 and limit 50 leave 60 bytes, cut to 50.
    uint32_t n = size - offset;
    if (maxBytes != 0 && n > maxBytes) n = maxBytes;
    // Emptying the string first makes Resize(n) treat all n bytes as growth and zero them, so a
    // short read is followed by zeros and not by old content.
    Resize(0);
    length_ = 0;
    if (!Resize(n)) return kFileShortRead;
    length_ = n;
    DWORD total = 0;
    if (SetFilePointer(file.Get(), static_cast<LONG>(offset), nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER) {
        while (total < n) {
            DWORD got = 0;
            // A read may deliver less than was asked, so the loop continues until n bytes are in;
            // a successful read of 0 bytes means the file ended early.
            if (!ReadFile(file.Get(), bytes_ + total, n - total, &got, nullptr) || got == 0) break;
            total += got;
        }
    }
    return total == n ? kFileLoaded : kFileShortRead;
}

FileSaveResult ByteString::SaveFile(const char* path) const {
    FileHandle file(CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsOpen()) return kFileCannotCreate;
    DWORD written = 0;
    // An empty string skips the write, as bytes_ may be null, and still counts as saved with an
    // empty file.
    BOOL ok = length_ == 0 || WriteFile(file.Get(), bytes_, length_, &written, nullptr);
    return ok && written == length_ ? kFileSaved : kFileShortWrite;
}
