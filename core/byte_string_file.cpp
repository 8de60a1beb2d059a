// Whole-file reading and writing for ByteString (Windows only: the file calls are the platform's).
#include "core/byte_string.h"

int ByteString::LoadFile(const char* path, uint32_t offset, uint32_t maxBytes) {
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return -3;
    DWORD size = GetFileSize(file, nullptr);
    if (size == INVALID_FILE_SIZE || offset >= size) {
        CloseHandle(file);
        Resize(0);
        length_ = 0;
        return -2;
    }
    uint32_t n = size - offset;
    if (maxBytes != 0 && n > maxBytes) n = maxBytes;
    Resize(0);
    length_ = 0;
    if (!Resize(n)) {
        CloseHandle(file);
        return -1;
    }
    length_ = n;
    DWORD total = 0;
    if (SetFilePointer(file, static_cast<LONG>(offset), nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER) {
        while (total < n) {
            DWORD got = 0;
            if (!ReadFile(file, bytes_ + total, n - total, &got, nullptr) || got == 0) break;
            total += got;
        }
    }
    CloseHandle(file);
    return total == n ? 1 : -1;
}

int ByteString::SaveFile(const char* path) const {
    HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return -3;
    DWORD written = 0;
    BOOL ok = length_ == 0 || WriteFile(file, bytes_, length_, &written, nullptr);
    CloseHandle(file);
    return ok && written == length_ ? 1 : -2;
}
