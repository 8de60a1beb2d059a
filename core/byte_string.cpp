/*
 * Holds a byte string in a block that is resized to fit its content. An operation that changes the
 * length calls Resize first, because the block may move and bytes_ with it, then writes the bytes
 * and sets length_ last, so a refused resize leaves length_ matching what is stored. Erase
 * differs: it closes the gap before it shrinks the block. Searches return positions counted from
 * the start of the string, whatever start they were given, and kNotFound on a miss. Substring
 * results share one process-wide string, so a caller that needs one for longer copies it.
 */
#include "core/byte_string.h"

#include <string.h>

#include "core/byte_search.h"
#include "core/locked_block.h"

namespace {

uint32_t TextLength(const char* text) { return text ? static_cast<uint32_t>(strlen(text)) : 0; }

// Every Substring call delivers here; released at process exit.
ByteString g_substringResult;

const char kOutOfBounds[] = "Out of bounds";
const char kInvalidParam[] = "Invalid param";

}  // namespace

// Each mapped letter lies 0x20 above its capital: 0x61 becomes 0x41 and 0xE5 becomes 0xC5. Other
// accented letters, 0xE9 for example, come back unchanged and so match only themselves.
uint8_t FoldCase(uint8_t c) {
    if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 0x20);
    if (c == 0xE5 || c == 0xE4 || c == 0xF6) return static_cast<uint8_t>(c - 0x20);
    return c;
}

// If this allocation fails, block_ is null and the next Resize allocates a block instead of
// resizing one.
ByteString::ByteString() : length_(0), block_(GlobalAlloc(kLockedBlockFlags, 0)), bytes_(nullptr) {}

ByteString::ByteString(const char* text) : ByteString() { Assign(text); }

ByteString::ByteString(const ByteString& other) : ByteString() { Assign(other); }

ByteString::~ByteString() { Release(); }

void ByteString::Release() {
    void* address = bytes_;
    FreeLockedBlock(block_, &address);
    bytes_ = nullptr;
    length_ = 0;
}

// On success length_ still has its old value, which marks where growth begins; the caller sets the
// new one once the bytes are in place.
bool ByteString::Resize(uint32_t newLength, bool zeroGrowth) {
    void* address = bytes_;
    bool resized = ResizeLockedBlock(block_, newLength, &address);
    bytes_ = static_cast<uint8_t*>(address);
    if (!resized) {
        // Without addressable storage the string keeps no content.
        if (!bytes_) length_ = 0;
        return false;
    }
    // The block may be one byte longer than length_ after CStr; growth starts after the content.
    if (zeroGrowth && newLength > length_) memset(bytes_ + length_, 0, newLength - length_);
    return true;
}

bool ByteString::SetLength(uint32_t count) {
    // The limit keeps every position representable as the signed cursor that ReadLine and
    // IsValidIndex take.
    if (count > 0x7FFFFFFFu || !Resize(count)) return false;
    length_ = count;
    return true;
}

bool ByteString::SetLengthToOverwrite(uint32_t count) {
    if (count > 0x7FFFFFFFu || !Resize(count, false)) return false;
    length_ = count;
    return true;
}

// The source must lie outside this string's own block, since Resize may move or cut that block
// before the copy.
bool ByteString::SetBytes(const uint8_t* source, uint32_t count) {
    if (!Resize(count, false)) return false;
    if (count) memcpy(bytes_, source, count);
    length_ = count;
    return true;
}

void ByteString::Clear() {
    // A block that cannot shrink keeps its bytes, but none of them is content any more.
    Resize(0);
    length_ = 0;
}

void ByteString::Assign(const char* text) { SetBytes(reinterpret_cast<const uint8_t*>(text), TextLength(text)); }

void ByteString::Assign(const ByteString& other) {
    // Without this test, Resize could move the block and leave the source address passed to
    // SetBytes stale.
    if (&other == this) return;
    SetBytes(other.bytes_, other.length_);
}

void ByteString::Append(const char* text, uint32_t count) {
    if (!text) return;
    if (count == 0) count = TextLength(text);
    // Subtracting from the limit avoids the wrap-around that adding count to length_ could cause.
    if (count == 0 || count > 0x7FFFFFFFu - length_) return;
    uint32_t oldLength = length_;
    if (!Resize(oldLength + count, false)) return;
    memcpy(bytes_ + oldLength, text, count);
    length_ = oldLength + count;
}

void ByteString::Append(const ByteString& other) {
    // An empty string must not reach the other overload, where a count of 0 means measuring the
    // text up to a NUL that these bytes need not have.
    if (other.length_) Append(reinterpret_cast<const char*>(other.bytes_), other.length_);
}

// The explicit count of 1 lets a NUL be appended like any other byte.
void ByteString::AppendChar(uint8_t c) { Append(reinterpret_cast<const char*>(&c), 1); }

void ByteString::Insert(const char* text, uint32_t pos, uint32_t count) {
    if (!text || pos > length_) return;
    if (count == 0) count = TextLength(text);
    if (count == 0 || count > 0x7FFFFFFFu - length_) return;
    uint32_t oldLength = length_;
    if (!Resize(oldLength + count, false)) return;
    // The tail moves up before the gap is filled. Inserting "cd" at 2 in "abef" first moves "ef"
    // to position 4, then writes "cd" at 2. With pos equal to the length no tail moves and the
    // text is appended.
    memmove(bytes_ + pos + count, bytes_ + pos, oldLength - pos);
    memcpy(bytes_ + pos, text, count);
    length_ = oldLength + count;
}

void ByteString::Erase(uint32_t pos, uint32_t count) {
    if (pos > length_ || count > length_ - pos) return;
    if (count == 0) return;
    // The tail must move down before the block shrinks, as shrinking cuts off its end. Erasing 2
    // bytes at 1 from "abcdef" moves the 3 bytes "def" to 1 and leaves "adef", length 4.
    memmove(bytes_ + pos, bytes_ + pos + count, length_ - pos - count);
    uint32_t newLength = length_ - count;
    // A block that cannot shrink still holds the content; one that lost its address holds none.
    Resize(newLength);
    length_ = bytes_ ? newLength : 0;
}

// The three fields move as one set, because bytes_ is the locked address of block_ and length_
// counts its content.
void ByteString::Swap(ByteString& other) {
    uint32_t length = length_;
    HGLOBAL block = block_;
    uint8_t* bytes = bytes_;
    length_ = other.length_;
    block_ = other.block_;
    bytes_ = other.bytes_;
    other.length_ = length;
    other.block_ = block;
    other.bytes_ = bytes;
}

void ByteString::ToUpper() {
    for (uint32_t i = 0; i < length_; ++i) bytes_[i] = FoldCase(bytes_[i]);
}

const char* ByteString::CStr() {
    uint32_t content = length_;
    // For "abc" the block becomes 4 bytes while length_ stays 3. The resize may move the block, so
    // pointers taken earlier from Bytes or CStr are stale after this call.
    if (!Resize(content + 1)) return nullptr;
    bytes_[content] = 0;
    return reinterpret_cast<const char*>(bytes_);
}

// A stored 0xFF byte gives the same answer as a position past the end; check the position first
// where that matters.
uint8_t ByteString::CharAt(uint32_t pos) const { return pos < length_ ? bytes_[pos] : 0xFF; }

bool ByteString::IsValidIndex(int32_t pos) const { return pos >= 0 && static_cast<uint32_t>(pos) < length_; }

uint32_t ByteString::FindChar(uint8_t c, uint32_t start) const {
    if (start >= length_) return kNotFound;
    const void* hit = FindByte(bytes_ + start, length_ - start, c);
    return hit ? static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - bytes_) : kNotFound;
}

uint32_t ByteString::Find(const char* needle, uint32_t start, bool caseSensitive) const {
    uint32_t m = TextLength(needle);
    if (m == 0 || start >= length_ || m > length_ - start) return kNotFound;
    const uint8_t* n = reinterpret_cast<const uint8_t*>(needle);
    // The last position where the needle still fits: length 10 and needle 3 give 7. Searching for
    // the first byte only up to here guarantees that memcmp stays within the content.
    uint32_t last = length_ - m;
    if (caseSensitive) {
        for (uint32_t i = start; i <= last; ++i) {
            const void* hit = FindByte(bytes_ + i, last - i + 1, n[0]);
            if (!hit) return kNotFound;
            i = static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - bytes_);
            if (memcmp(bytes_ + i, n, m) == 0) return i;
        }
        return kNotFound;
    }
    for (uint32_t i = start; i <= last; ++i) {
        uint32_t k = 0;
        while (k < m && FoldCase(bytes_[i + k]) == FoldCase(n[k])) ++k;
        if (k == m) return i;
    }
    return kNotFound;
}

bool ByteString::Equals(const ByteString& other, bool caseSensitive) const {
    if (other.length_ != length_) return false;
    if (length_ == 0) return true;
    if (caseSensitive) return memcmp(bytes_, other.bytes_, length_) == 0;
    for (uint32_t i = 0; i < length_; ++i)
        if (FoldCase(bytes_[i]) != FoldCase(other.bytes_[i])) return false;
    return true;
}

// A null text counts as empty and therefore equals an empty string.
bool ByteString::Equals(const char* text, bool caseSensitive) const {
    uint32_t m = TextLength(text);
    if (m != length_) return false;
    const uint8_t* t = reinterpret_cast<const uint8_t*>(text);
    if (caseSensitive) return m == 0 || memcmp(bytes_, t, m) == 0;
    for (uint32_t i = 0; i < m; ++i)
        if (FoldCase(bytes_[i]) != FoldCase(t[i])) return false;
    return true;
}

const ByteString& ByteString::Substring(uint32_t start, uint32_t count) const {
    // Only the delivered bytes are copied; the result is what a whole copy followed by the cut
    // would leave.
    if (start > length_ || count > length_ - start)
        g_substringResult.SetBytes(bytes_, length_);
    else
        g_substringResult.SetBytes(bytes_ + start, count);
    return g_substringResult;
}

// For "ab\r\ncd" the first call gives "ab" and moves the cursor from 0 to 4; the second gives "cd"
// and moves it to 6, the length, where IsValidIndex turns false and a reading loop ends. A bad
// cursor puts a message into out as if it were a line, so callers test the cursor before each
// call.
ByteString& ByteString::ReadLine(int32_t* cursor, ByteString& out, bool wholeLine) const {
    if (!cursor) {
        out.Assign(kInvalidParam);
        return out;
    }
    int32_t s = *cursor;
    if (!IsValidIndex(s)) {
        out.Assign(kOutOfBounds);
        return out;
    }
    uint32_t start = static_cast<uint32_t>(s);
    const uint8_t* lineEnd = FindBytePair(bytes_ + start, length_ - start, '\r', '\n');
    uint32_t end = lineEnd ? static_cast<uint32_t>(lineEnd - bytes_) : length_;  // the CR of the first CR LF
    uint32_t count = end - start;
    if (end < length_) {
        if (!wholeLine) {
            const void* nul = FindByte(bytes_ + start, count, 0);
            // Only count is shortened. The cursor is set from end, so the bytes between the NUL
            // and the CR are skipped, not read as another line.
            if (nul) count = static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - (bytes_ + start));
        }
        *cursor = static_cast<int32_t>(end + 2);
    } else {
        *cursor = static_cast<int32_t>(length_);
    }
    if (!out.SetBytes(bytes_ + start, count)) out.Clear();
    return out;
}

uint32_t ByteString::ReadBigEndian32(uint32_t offset) const {
    // Testing offset first keeps the subtraction from wrapping. The bytes 00 00 01 02 give 258;
    // four FF bytes give the same value as a failed read.
    if (offset > length_ || length_ - offset < 4) return 0xFFFFFFFFu;
    const uint8_t* p = bytes_ + offset;
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
