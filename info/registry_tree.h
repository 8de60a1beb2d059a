// The binary registry tree and its walker.
//
//   section  = KeyTree(HKEY_CLASSES_ROOT) KeyTree(HKEY_CURRENT_USER) KeyTree(HKEY_LOCAL_MACHINE)
//              KeyTree(HKEY_USERS)
//   KeyTree  = ValueCount(4, big-endian) ValueEntry* SubkeyCount(4, big-endian) SubkeyEntry*
//   ValueEntry  = name NUL, DeleteFlag(4): exactly 1 deletes the value
//   SubkeyEntry = DeleteFlag(4): non-zero deletes the key once empty, name NUL, KeyTree
#pragma once

#include "core/byte_string.h"
#include "core/pointer_list.h"

// The five registry calls the walker makes; the system's on Windows, a fake in host tests.
struct RegistryCalls {
    LONG (*OpenKey)(HKEY parent, const char* name, DWORD options, REGSAM access, HKEY* result);
    LONG (*CloseKey)(HKEY key);
    LONG (*DeleteValue)(HKEY key, const char* name);
    LONG (*EnumKey)(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD* reserved, char* className,
                    DWORD* classLength, FILETIME* lastWriteTime);
    LONG (*DeleteKey)(HKEY parent, const char* name);
};

#ifdef _WIN32
extern const RegistryCalls kSystemRegistry;
#endif

enum class WalkMode { Check, Removal };

// True for an empty section, and when the bytes hold four complete root trees whose counts the
// bytes can hold, every key named, keys nested at most 512 deep (bytes after the fourth are
// allowed and never read). Start-up treats any other tree as corrupt.
bool IsWellFormedRegistryTree(const uint8_t* bytes, uint32_t length);

// Follows the KeyTree at position and leaves position just after it. A tree that does not end
// inside the section is not followed at all: no registry call, position moves to the section's
// end, and the result is false.
bool WalkKeyTree(const RegistryCalls& calls, HKEY parent, ByteString& section, uint32_t& position, WalkMode mode,
                 PointerList* stack, ByteString& failedKeys);
// True when every listed key that exists opens as removal will need it; an empty section lists
// nothing and passes.
bool CheckRegistryAccess(const RegistryCalls& calls, ByteString& section);
void RemoveRegistryEntries(const RegistryCalls& calls, ByteString& section, ByteString& failedKeys);
void RecordFailedKey(const PointerList& stack, ByteString& failedKeys);
