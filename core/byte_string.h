// ByteString: the one string type of the uninstaller.
//
// Design rules:
// - Any bytes, NUL included, under an explicit length. Positions and counts are unsigned 32-bit;
//   "not found" is kNotFound (0xFFFFFFFF) and callers may add to it with wrap-around.
// - The bytes live in one movable global memory block that stays locked for the string's life and
//   is resized to the exact length at every change; there is no spare capacity.
// - Out-of-range positions are never errors: the operation does nothing or gives a fixed value.
// - A failure to obtain or resize the block leaves the string as it was.
// - Case folding maps only 'a'-'z' and the Windows-1252 letters e5, e4, f6 to their capitals.
// - Non-copyable by assignment; copy with the explicit copy constructor or Assign.
#pragma once

#include <stdint.h>

#include "core/platform.h"

enum FileLoadResult {
    kFileLoaded = 1,
    kFileShortRead = -1,    // the string holds what was read, zeros after it
    kFileNothingToRead = -2,  // empty file or offset at or past its end: the string is left empty
    kFileCannotOpen = -3,   // the string is unchanged
};

enum FileSaveResult {
    kFileSaved = 1,
    kFileShortWrite = -2,
    kFileCannotCreate = -3,
};

class ByteString {
public:
    static constexpr uint32_t kNotFound = 0xFFFFFFFFu;

    ByteString();
    explicit ByteString(const char* text);
    explicit ByteString(const ByteString& other);
    ByteString& operator=(const ByteString&) = delete;
    ~ByteString();

    uint32_t Length() const { return length_; }
    // The content bytes; null or dangling while Length() is 0. Valid until the next change.
    const uint8_t* Bytes() const { return bytes_; }
    // The same bytes for writing in place, as a reader that fills the string itself does.
    uint8_t* MutableBytes() { return bytes_; }
    // Makes the string exactly count bytes long, new bytes zero; false leaves it as it was.
    bool SetLength(uint32_t count);
    // The same for a caller that writes every new byte itself at once: they are left as the
    // block gives them, not zero-filled a second time.
    bool SetLengthToOverwrite(uint32_t count);

    void Assign(const char* text);
    void Assign(const ByteString& other);
    // count 0: the bytes before the text's NUL; otherwise exactly count bytes.
    void Append(const char* text, uint32_t count = 0);
    void Append(const ByteString& other);
    void AppendChar(uint8_t c);
    void Insert(const char* text, uint32_t pos, uint32_t count = 0);
    void Erase(uint32_t pos, uint32_t count);
    void ToUpper();
    // Exchanges the two strings' contents and blocks: nothing is copied or allocated.
    void Swap(ByteString& other);
    // Makes the block Length() + 1 bytes with a NUL after the content; Length() stays. Null when
    // the block cannot hold the NUL: the caller then has no text to hand on, not even an empty
    // one (an empty key name would open the parent itself).
    const char* CStr();

    uint8_t CharAt(uint32_t pos) const;
    bool IsValidIndex(int32_t pos) const;
    uint32_t FindChar(uint8_t c, uint32_t start) const;
    uint32_t Find(const char* needle, uint32_t start, bool caseSensitive) const;
    bool Equals(const ByteString& other, bool caseSensitive) const;
    bool Equals(const char* text, bool caseSensitive) const;
    // Delivers into the process-wide Substring result: the count bytes at start, or the whole
    // string when start + count runs past the end. The result is overwritten by the next call.
    const ByteString& Substring(uint32_t start, uint32_t count) const;
    // Reads the line at *cursor into out (without its CR LF) and moves *cursor past it. Text mode
    // (wholeLine false) stops the line at its first NUL. A line that cannot be copied for want of
    // memory leaves out empty, never holding the line before it. Returns out.
    ByteString& ReadLine(int32_t* cursor, ByteString& out, bool wholeLine) const;
    uint32_t ReadBigEndian32(uint32_t offset) const;

#ifdef _WIN32
    // The file's bytes from offset, at most maxBytes of them (0: no limit).
    FileLoadResult LoadFile(const char* path, uint32_t offset, uint32_t maxBytes);
    // The whole string into path, created or truncated.
    FileSaveResult SaveFile(const char* path) const;
#endif

private:
    // Resizes the block to exactly newLength bytes; false leaves all as it was. Growth is
    // zero-filled unless the caller overwrites it at once.
    bool Resize(uint32_t newLength, bool zeroGrowth = true);
    // False, with the string as it was, when the block cannot be resized.
    bool SetBytes(const uint8_t* source, uint32_t count);
    void Clear();
    void Release();

    uint32_t length_;
    HGLOBAL block_;
    uint8_t* bytes_;
};

uint8_t FoldCase(uint8_t c);
