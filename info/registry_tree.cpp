#include "info/registry_tree.h"

#include <string.h>

#include "core/run_log.h"
#include "info/format.h"

namespace {

// The registry itself nests keys at most 512 levels deep; a deeper tree cannot come from a real
// installation, and the limit keeps the walker's recursion far from the end of the stack.
constexpr uint32_t kMaxKeyDepth = corvel_format::kMaxKeyDepth;
constexpr REGSAM kReadWriteAccess = KEY_READ | KEY_WRITE;
constexpr DWORD kNameBufferSize = 260;

struct RootKey {
    HKEY key;
    const char* name;
};

// In the tree's order.
const RootKey kRootKeys[corvel_format::kRootCount] = {
    {HKEY_CLASSES_ROOT, CORVEL_ROOT_CLASSES_ROOT},
    {HKEY_CURRENT_USER, CORVEL_ROOT_CURRENT_USER},
    {HKEY_LOCAL_MACHINE, CORVEL_ROOT_LOCAL_MACHINE},
    {HKEY_USERS, CORVEL_ROOT_USERS},
};

// The shape of the tree, checked without trusting any count: every field must lie whole inside
// the bytes, so each entry read uses up at least five bytes and a false count runs out quickly.
class TreeShape {
public:
    TreeShape(const uint8_t* bytes, uint32_t length) : bytes_(bytes), length_(length) {}

    // Moves position past the KeyTree at position, or gives false when the bytes end before it
    // does or nest it deeper than kMaxKeyDepth. depth is that of the key owning the tree.
    bool SkipKeyTree(uint32_t& position, uint32_t depth) const {
        uint32_t valueCount;
        if (!TakeNumber(position, &valueCount)) return false;
        for (uint32_t i = 0; i < valueCount; ++i) {
            uint32_t flag;
            if (!TakeName(position, nullptr) || !TakeNumber(position, &flag)) return false;
        }
        uint32_t subkeyCount;
        return TakeNumber(position, &subkeyCount) && SkipSubkeyEntries(position, subkeyCount, depth);
    }

    bool SkipSubkeyEntries(uint32_t& position, uint32_t count, uint32_t depth) const {
        if (count && depth >= kMaxKeyDepth) return false;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t flag, nameLength;
            if (!TakeNumber(position, &flag) || !TakeName(position, &nameLength)) return false;
            // An empty key name opens the parent itself, whose deletion the tree never asked for.
            if (nameLength == 0 || !SkipKeyTree(position, depth + 1)) return false;
        }
        return true;
    }

private:
    bool TakeNumber(uint32_t& position, uint32_t* number) const {
        if (position > length_ || length_ - position < 4) return false;
        const uint8_t* p = bytes_ + position;
        *number = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
        position += 4;
        return true;
    }

    bool TakeName(uint32_t& position, uint32_t* nameLength) const {
        if (position >= length_) return false;
        const uint8_t* start = bytes_ + position;
        const uint8_t* nul = static_cast<const uint8_t*>(memchr(start, 0, length_ - position));
        if (!nul) return false;
        if (nameLength) *nameLength = static_cast<uint32_t>(nul - start);
        position += static_cast<uint32_t>(nul - start) + 1;
        return true;
    }

    const uint8_t* bytes_;
    uint32_t length_;
};

enum class KeyOpening { Opened, Absent, Refused };

// Follows one well-formed KeyTree in the registry. Its reads are unchecked because the public
// WalkKeyTree has measured the whole tree before the first registry call.
class KeyTreeWalker {
public:
    KeyTreeWalker(const RegistryCalls& calls, ByteString& section, WalkMode mode, PointerList* stack,
                  ByteString& failedKeys)
        : calls_(calls), section_(section), shape_(section.Bytes(), section.Length()), mode_(mode), stack_(stack),
          failedKeys_(failedKeys) {}

    bool Walk(HKEY parent, uint32_t& position) {
        uint32_t valueCount = NextNumber(position);
        for (uint32_t i = 0; i < valueCount; ++i) {
            const char* name = NextName(position);
            uint32_t flag = NextNumber(position);
            if (mode_ == WalkMode::Removal && flag == 1) {
                LONG result = calls_.DeleteValue(parent, name);
                if (run_log::IsOn()) LogRemoval("value", name, result, false);
            }
        }
        uint32_t subkeyCount = NextNumber(position);
        for (uint32_t i = 0; i < subkeyCount; ++i) {
            uint32_t flag = NextNumber(position);
            const char* name = NextName(position);
            // A name that could not be pushed for want of memory must not have its parent's path
            // recorded in its place.
            bool pushed = stack_ && stack_->Add(const_cast<char*>(name), -1) == 1;
            bool goOn = true;
            HKEY key = nullptr;
            switch (OpenListedKey(parent, name, position, &key)) {
            case KeyOpening::Opened: {
                bool nestedWalked = Walk(key, position);
                if (mode_ == WalkMode::Check) {
                    calls_.CloseKey(key);
                    goOn = nestedWalked;
                } else {
                    FinishListedKey(parent, key, name, flag, pushed);
                }
                break;
            }
            case KeyOpening::Absent:
                shape_.SkipKeyTree(position, 0);
                break;
            case KeyOpening::Refused:
                shape_.SkipKeyTree(position, 0);
                goOn = false;
                break;
            }
            if (pushed) stack_->Remove(name);
            if (!goOn) {
                shape_.SkipSubkeyEntries(position, subkeyCount - i - 1, 0);
                return false;
            }
        }
        return true;
    }

private:
    uint32_t NextNumber(uint32_t& position) {
        uint32_t number = section_.ReadBigEndian32(position);
        position += 4;
        return number;
    }

    const char* NextName(uint32_t& position) {
        const char* name = reinterpret_cast<const char*>(section_.Bytes() + position);
        position += static_cast<uint32_t>(strlen(name)) + 1;
        return name;
    }

    // position stands at the key's nested tree, whose ValueCount decides a refused write.
    KeyOpening OpenListedKey(HKEY parent, const char* name, uint32_t position, HKEY* key) {
        LONG result = calls_.OpenKey(parent, name, 0, kReadWriteAccess, key);
        if (result == ERROR_SUCCESS) return KeyOpening::Opened;
        if (result != ERROR_ACCESS_DENIED) return KeyOpening::Absent;
        if (static_cast<int32_t>(section_.ReadBigEndian32(position)) > 0) return KeyOpening::Refused;
        result = calls_.OpenKey(parent, name, 0, KEY_READ, key);
        if (result == ERROR_SUCCESS) return KeyOpening::Opened;
        return result == ERROR_ACCESS_DENIED ? KeyOpening::Refused : KeyOpening::Absent;
    }

    // Removal mode, after the key's own tree: closes the key and deletes it when it is flagged
    // and holds no subkey any more; a flagged key that stays is recorded.
    void FinishListedKey(HKEY parent, HKEY key, const char* name, uint32_t flag, bool pushed) {
        if (flag == 0) {
            calls_.CloseKey(key);
            return;
        }
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, kNameBufferSize);
        char* nameBuffer = block ? static_cast<char*>(GlobalLock(block)) : nullptr;
        if (!nameBuffer) {
            if (block) GlobalFree(block);
            calls_.CloseKey(key);
            return;
        }
        DWORD nameLength = kNameBufferSize;
        FILETIME lastWriteTime;
        LONG enumeration = calls_.EnumKey(key, 0, nameBuffer, &nameLength, nullptr, nullptr, nullptr, &lastWriteTime);
        calls_.CloseKey(key);
        GlobalUnlock(block);
        GlobalFree(block);
        LONG deletion = enumeration == ERROR_SUCCESS ? ERROR_SUCCESS : calls_.DeleteKey(parent, name);
        bool stays = enumeration == ERROR_SUCCESS || deletion != ERROR_SUCCESS;
        if (stays && pushed) RecordFailedKey(*stack_, failedKeys_);
        if (run_log::IsOn() && pushed) LogRemoval("key", nullptr, deletion, enumeration == ERROR_SUCCESS);
    }

    // "Registry: <what> removed: <full path>", or why it stays. name: a value's name under the
    // key on the stack; null for that key itself.
    void LogRemoval(const char* what, const char* name, LONG result, bool holdsSubkey) {
        if (!stack_) return;
        ByteString path;
        RecordFailedKey(*stack_, path);
        if (path.Length() >= 2) path.Erase(path.Length() - 2, 2);
        if (name) {
            path.AppendChar('\\');
            path.Append(name);
        }
        ByteString text(what);
        if (holdsSubkey) {
            text.Append(" not removed, it still holds a subkey");
            run_log::Event("Registry", run_log::kNote, text.CStr(), path);
        } else if (result == ERROR_SUCCESS) {
            text.Append(" removed");
            run_log::Event("Registry", run_log::kRemoved, text.CStr(), path);
        } else if (result == ERROR_FILE_NOT_FOUND) {
            text.Append(" already gone");
            run_log::Event("Registry", run_log::kNote, text.CStr(), path);
        } else {
            text.Append(" not removed");
            run_log::Error("Registry", text.CStr(), static_cast<uint32_t>(result), path);
        }
    }

    const RegistryCalls& calls_;
    ByteString& section_;
    TreeShape shape_;
    WalkMode mode_;
    PointerList* stack_;
    ByteString& failedKeys_;
};

}  // namespace

bool IsWellFormedRegistryTree(const uint8_t* bytes, uint32_t length) {
    if (length == 0) return true;
    if (!bytes) return false;
    TreeShape shape(bytes, length);
    uint32_t position = 0;
    for (unsigned i = 0; i < corvel_format::kRootCount; ++i)
        if (!shape.SkipKeyTree(position, 0)) return false;
    return true;
}

bool WalkKeyTree(const RegistryCalls& calls, HKEY parent, ByteString& section, uint32_t& position, WalkMode mode,
                 PointerList* stack, ByteString& failedKeys) {
    // A tree that does not end inside the section is not followed at all: it ends the walk at the
    // section's end, so that later trees read on from there and find nothing either.
    uint32_t end = position;
    if (!TreeShape(section.Bytes(), section.Length()).SkipKeyTree(end, 0)) {
        if (position < section.Length()) position = section.Length();
        return false;
    }
    return KeyTreeWalker(calls, section, mode, stack, failedKeys).Walk(parent, position);
}

bool CheckRegistryAccess(const RegistryCalls& calls, ByteString& section) {
    if (section.Length() == 0) return true;
    ByteString unusedFailedKeys;
    uint32_t position = 0;
    for (const RootKey& root : kRootKeys)
        if (!WalkKeyTree(calls, root.key, section, position, WalkMode::Check, nullptr, unusedFailedKeys)) return false;
    return true;
}

void RemoveRegistryEntries(const RegistryCalls& calls, ByteString& section, ByteString& failedKeys) {
    if (section.Length() == 0) return;
    uint32_t position = 0;
    for (const RootKey& root : kRootKeys) {
        PointerList stack;
        stack.Add(const_cast<char*>(root.name), -1);
        WalkKeyTree(calls, root.key, section, position, WalkMode::Removal, &stack, failedKeys);
    }
}

namespace {

// Whether one of the CR LF lines of lines equals text ignoring case. Compared in place: with
// many failed keys, copying every line for each new key would cost far more than the test.
// Lines hold no NUL (they are key paths), so this is the text-mode line reader's answer.
bool HoldsLineIgnoringCase(const ByteString& lines, const ByteString& text) {
    const uint8_t* bytes = lines.Bytes();
    uint32_t length = lines.Length();
    uint32_t start = 0;
    while (start < length) {
        uint32_t end = start;
        while (end + 1 < length && !(bytes[end] == '\r' && bytes[end + 1] == '\n')) ++end;
        if (end + 1 >= length) end = length;
        if (end - start == text.Length()) {
            uint32_t i = 0;
            while (i < text.Length() && FoldCase(bytes[start + i]) == FoldCase(text.Bytes()[i])) ++i;
            if (i == text.Length()) return true;
        }
        start = end + 2;
    }
    return false;
}

}  // namespace

void RecordFailedKey(const PointerList& stack, ByteString& failedKeys) {
    ByteString path;
    for (int32_t i = 0; i < stack.Count(); ++i) {
        if (i) path.AppendChar('\\');
        path.Append(static_cast<const char*>(stack.Get(i)));
    }
    if (HoldsLineIgnoringCase(failedKeys, path)) return;
    // One append, so that a refused resize cannot leave a path without its line end.
    path.Append("\r\n");
    failedKeys.Append(path);
}
