/*
 * Fills the RegistryCalls table with the Win32 registry API: the wrappers hand their arguments
 * straight on and return the LONG status as it comes, so a caller tests it against ERROR_SUCCESS.
 */
#include "info/registry_tree.h"

// The system's registry functions are WINAPI (stdcall on x86); the walker calls plain functions.
namespace {

LONG OpenKey(HKEY parent, const char* name, DWORD options, REGSAM access, HKEY* result) {
    return RegOpenKeyExA(parent, name, options, access, result);
}

LONG CloseKey(HKEY key) { return RegCloseKey(key); }

LONG DeleteValue(HKEY key, const char* name) { return RegDeleteValueA(key, name); }

LONG EnumKey(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD* reserved, char* className,
             DWORD* classLength, FILETIME* lastWriteTime) {
    return RegEnumKeyExA(key, index, name, nameLength, reserved, className, classLength, lastWriteTime);
}

// RegDeleteKeyA refuses a key that still has subkeys, so children must go before their parent.
LONG DeleteKey(HKEY parent, const char* name) { return RegDeleteKeyA(parent, name); }

}  // namespace

const RegistryCalls kSystemRegistry = {OpenKey, CloseKey, DeleteValue, EnumKey, DeleteKey};
