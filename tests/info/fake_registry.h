// An in-memory registry behind the five calls of RegistryCalls, for host tests and fuzzing.
//
// Keys and values are found ignoring ASCII case, as in the real registry. Per key, write access,
// read access or deletion can be refused. Every call is logged with the full path it touched and
// its result ("open HKCU\A 0x2001F -> 0"); every handle is tracked, so that a test can ask for
// leaks, double closes, closed roots and uses of closed handles (HandleProblems).
// One FakeRegistry is current at a time: the one constructed last.
#pragma once

#include <stdint.h>
#include <string.h>

#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "info/registry_tree.h"
#include "tests/support/text.h"

class FakeRegistry {
public:
    struct Key {
        std::string name;
        Key* parent = nullptr;
        std::map<std::string, std::unique_ptr<Key>> subkeys;  // by folded name, enumerated in that order
        std::map<std::string, std::string> values;           // folded name -> name
        bool denyWrite = false;         // opens asking KEY_SET_VALUE or KEY_CREATE_SUB_KEY give 5
        bool denyRead = false;          // every open gives 5
        bool denyDelete = false;        // RegDeleteKeyA of this key gives 5
        LONG readOnlyOpenResult = 0;    // non-zero: what an open with KEY_READ alone gives
        bool deleted = false;
    };

    FakeRegistry() {
        const char* rootNames[] = {"HKCR", "HKCU", "HKLM", "HKU"};
        for (int i = 0; i < 4; ++i) {
            roots_[i].name = rootNames[i];
            handles_[kRootBase + i] = Handle{&roots_[i], kAllAccess};
        }
        Current() = this;
    }
    FakeRegistry(const FakeRegistry&) = delete;
    FakeRegistry& operator=(const FakeRegistry&) = delete;
    ~FakeRegistry() {
        if (Current() == this) Current() = nullptr;
    }

    static RegistryCalls Calls() { return RegistryCalls{OpenKeyCall, CloseKeyCall, DeleteValueCall, EnumKeyCall, DeleteKeyCall}; }

    // "HKCU\Software\A": creates the key and any missing parent.
    Key* AddKey(const std::string& path) {
        Key* key = Root(path);
        if (!key) return nullptr;
        for (const std::string& part : Split(Tail(path))) {
            std::unique_ptr<Key>& slot = key->subkeys[Fold(part)];
            if (!slot) {
                slot.reset(new Key);
                slot->name = part;
                slot->parent = key;
            }
            key = slot.get();
        }
        return key;
    }
    void AddValue(const std::string& keyPath, const std::string& name) { AddKey(keyPath)->values[Fold(name)] = name; }

    Key* Find(const std::string& path) {
        Key* key = Root(path);
        return key ? Descend(key, Tail(path)) : nullptr;
    }
    bool HasKey(const std::string& path) { return Find(path) != nullptr; }
    bool HasValue(const std::string& keyPath, const std::string& name) {
        Key* key = Find(keyPath);
        return key && key->values.count(Fold(name));
    }

    // RegDeleteKeyA as on the Windows 95 family: the key goes with everything below it.
    bool deleteTakesSubkeys = false;
    // Called for every key that an open creates while createMissingKeys is set.
    bool createMissingKeys = false;
    std::function<void(Key&)> onCreate;

    std::vector<std::string> log;
    std::vector<DWORD> enumBufferLengths;  // the name buffer length given to each enumeration

    // Only the calls of one kind ("open ", "delete key " ...), in order.
    std::vector<std::string> Logged(const std::string& prefix) const {
        std::vector<std::string> picked;
        for (const std::string& line : log)
            if (line.compare(0, prefix.size(), prefix) == 0) picked.push_back(line);
        return picked;
    }

    // Empty when every opened handle was closed exactly once, no predefined root was closed and
    // no closed handle was used; otherwise one line per fault.
    std::string HandleProblems() const {
        std::string problems = problems_;
        for (const auto& entry : handles_)
            if (!IsRoot(entry.second.key)) problems += "left open: " + Path(entry.second.key) + "\n";
        return problems;
    }
    size_t OpenHandleCount() const { return handles_.size() - 4; }

private:
    struct Handle {
        Key* key;
        REGSAM access;
    };

    // The predefined keys' handle values: on x64 their 32-bit value sign-extended, as the
    // headers make them.
    static inline const uintptr_t kRootBase = reinterpret_cast<uintptr_t>(HKEY_CLASSES_ROOT);
    static constexpr uintptr_t kFirstHandle = 0x1000;
    static constexpr REGSAM kAllAccess = 0xF003F;
    static constexpr REGSAM kSetValue = 0x0002, kCreateSubKey = 0x0004, kEnumerate = 0x0008, kCreateLink = 0x0020;
    static constexpr LONG kInvalidHandle = 6, kKeyDeleted = 1018;

    static FakeRegistry*& Current() {
        static FakeRegistry* current = nullptr;
        return current;
    }

    static std::string Fold(std::string s) {
        for (char& c : s)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return s;
    }
    static std::vector<std::string> Split(const std::string& path) {
        std::vector<std::string> parts;
        size_t start = 0;
        while (start < path.size()) {
            size_t end = path.find('\\', start);
            if (end == std::string::npos) end = path.size();
            parts.push_back(path.substr(start, end - start));
            start = end + 1;
        }
        return parts;
    }
    static std::string Tail(const std::string& path) {
        size_t slash = path.find('\\');
        return slash == std::string::npos ? std::string() : path.substr(slash + 1);
    }
    Key* Root(const std::string& path) {
        std::string head = path.substr(0, path.find('\\'));
        for (Key& root : roots_)
            if (root.name == head) return &root;
        return nullptr;
    }
    static Key* Descend(Key* key, const std::string& relative) {
        for (const std::string& part : Split(relative)) {
            auto found = key->subkeys.find(Fold(part));
            if (found == key->subkeys.end()) return nullptr;
            key = found->second.get();
        }
        return key;
    }
    bool IsRoot(const Key* key) const { return key >= &roots_[0] && key < &roots_[4]; }
    static std::string Path(const Key* key) {
        std::string path = key->name;
        for (const Key* k = key->parent; k; k = k->parent) path = k->name + "\\" + path;
        return path;
    }
    static std::string Joined(const Key* key, const char* name) { return Path(key) + (*name ? "\\" : "") + name; }

    // The handle's entry, or null (and a recorded fault) for a handle that is not open.
    Handle* Use(HKEY key, const char* call) {
        auto found = handles_.find(reinterpret_cast<uintptr_t>(key));
        if (found != handles_.end()) return &found->second;
        problems_ += std::string(call) + " on a handle that is not open\n";
        return nullptr;
    }

    LONG Open(HKEY parentHandle, const char* name, DWORD options, REGSAM access, HKEY* result) {
        Handle* parent = Use(parentHandle, "open");
        std::string where = parent ? Joined(parent->key, name) : std::string("?\\") + name;
        LONG code = ERROR_SUCCESS;
        Key* key = nullptr;
        if (!parent) {
            code = kInvalidHandle;
        } else if (parent->key->deleted) {
            code = kKeyDeleted;
        } else {
            key = Descend(parent->key, name);
            if (!key && createMissingKeys) {
                Key* created = AddKey(where);
                if (onCreate) onCreate(*created);
                key = created;
            }
            if (!key)
                code = ERROR_FILE_NOT_FOUND;
            else if (key->denyRead || (key->denyWrite && (access & (kSetValue | kCreateSubKey | kCreateLink))))
                code = ERROR_ACCESS_DENIED;
            else if (key->readOnlyOpenResult && access == KEY_READ)
                code = key->readOnlyOpenResult;
        }
        log.push_back("open " + where + " " + corvel_test::HexNumber(access) + " -> " + std::to_string(code));
        if (code == ERROR_SUCCESS) {
            uintptr_t handle = nextHandle_;
            nextHandle_ += 4;
            handles_[handle] = Handle{key, access};
            *result = reinterpret_cast<HKEY>(handle);
        }
        return code;
    }

    LONG Close(HKEY keyHandle) {
        uintptr_t handle = reinterpret_cast<uintptr_t>(keyHandle);
        if (handle >= kRootBase && handle < kRootBase + 4) {
            problems_ += "closed the predefined root " + roots_[handle - kRootBase].name + "\n";
            return ERROR_SUCCESS;
        }
        Handle* entry = Use(keyHandle, "close");
        if (!entry) return kInvalidHandle;
        log.push_back("close " + Path(entry->key));
        handles_.erase(handle);
        return ERROR_SUCCESS;
    }

    LONG DeleteValue(HKEY keyHandle, const char* name) {
        Handle* entry = Use(keyHandle, "delete value");
        if (!entry) return kInvalidHandle;
        Key* key = entry->key;
        LONG code = ERROR_SUCCESS;
        if (key->deleted)
            code = kKeyDeleted;
        else if (!(entry->access & kSetValue))
            code = ERROR_ACCESS_DENIED;
        else if (!key->values.erase(Fold(name)))
            code = ERROR_FILE_NOT_FOUND;
        log.push_back("delete value " + Path(key) + " [" + name + "] -> " + std::to_string(code));
        return code;
    }

    LONG EnumKey(HKEY keyHandle, DWORD index, char* name, DWORD* nameLength, DWORD* reserved, char* className,
                 DWORD* classLength, FILETIME* lastWriteTime) {
        Handle* entry = Use(keyHandle, "enum");
        if (!entry) return kInvalidHandle;
        Key* key = entry->key;
        enumBufferLengths.push_back(nameLength ? *nameLength : 0);
        LONG code = ERROR_NO_MORE_ITEMS;
        if (key->deleted) {
            code = kKeyDeleted;
        } else if (!(entry->access & kEnumerate)) {
            code = ERROR_ACCESS_DENIED;
        } else if (index < key->subkeys.size()) {
            auto it = key->subkeys.begin();
            std::advance(it, index);
            const std::string& subkey = it->second->name;
            if (!name || !nameLength || *nameLength <= subkey.size()) {
                code = ERROR_MORE_DATA;
            } else {
                memcpy(name, subkey.c_str(), subkey.size() + 1);
                *nameLength = static_cast<DWORD>(subkey.size());
                if (lastWriteTime) *lastWriteTime = FILETIME{1, 1};
                code = ERROR_SUCCESS;
            }
        }
        log.push_back("enum " + Path(key) + " -> " + std::to_string(code));
        return code;
    }

    LONG DeleteKey(HKEY parentHandle, const char* name) {
        Handle* parent = Use(parentHandle, "delete key");
        if (!parent) return kInvalidHandle;
        std::string where = Joined(parent->key, name);
        Key* key = parent->key->deleted ? nullptr : Descend(parent->key, name);
        LONG code = ERROR_SUCCESS;
        if (parent->key->deleted)
            code = kKeyDeleted;
        else if (!key)
            code = ERROR_FILE_NOT_FOUND;
        else if (IsRoot(key) || key->denyDelete || (!key->subkeys.empty() && !deleteTakesSubkeys))
            code = ERROR_ACCESS_DENIED;
        log.push_back("delete key " + where + " -> " + std::to_string(code));
        if (code == ERROR_SUCCESS) {
            // Handles to the key stay usable for closing; the key itself is gone from its parent.
            std::unique_ptr<Key>& slot = key->parent->subkeys[Fold(key->name)];
            key->deleted = true;
            graveyard_.push_back(std::move(slot));
            key->parent->subkeys.erase(Fold(key->name));
        }
        return code;
    }

    static LONG OpenKeyCall(HKEY parent, const char* name, DWORD options, REGSAM access, HKEY* result) {
        return Current()->Open(parent, name, options, access, result);
    }
    static LONG CloseKeyCall(HKEY key) { return Current()->Close(key); }
    static LONG DeleteValueCall(HKEY key, const char* name) { return Current()->DeleteValue(key, name); }
    static LONG EnumKeyCall(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD* reserved, char* className,
                            DWORD* classLength, FILETIME* lastWriteTime) {
        return Current()->EnumKey(key, index, name, nameLength, reserved, className, classLength, lastWriteTime);
    }
    static LONG DeleteKeyCall(HKEY parent, const char* name) { return Current()->DeleteKey(parent, name); }

    Key roots_[4];
    std::map<uintptr_t, Handle> handles_;
    uintptr_t nextHandle_ = kFirstHandle;
    std::vector<std::unique_ptr<Key>> graveyard_;
    std::string problems_;
};
