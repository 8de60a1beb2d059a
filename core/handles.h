// Owners of the system's handles: each closes its handle once, on every way out of the scope
// that made it, and cannot be copied. Predefined registry roots are never held here: an owner
// holds only what the program itself opened.
#pragma once

#include "core/platform.h"

#ifdef _WIN32

template <typename Traits>
class OwnedHandle {
public:
    typedef typename Traits::Handle Handle;

    OwnedHandle() : handle_(Traits::Empty()) {}
    explicit OwnedHandle(Handle handle) : handle_(handle) {}
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle() { Close(); }

    bool IsOpen() const { return handle_ != Traits::Empty(); }
    Handle Get() const { return handle_; }
    // Takes a newly opened handle, closing the one held before.
    void Reset(Handle handle) {
        Close();
        handle_ = handle;
    }
    void Close() {
        if (IsOpen()) Traits::Close(handle_);
        handle_ = Traits::Empty();
    }

private:
    Handle handle_;
};

struct FileHandleTraits {
    typedef HANDLE Handle;
    static HANDLE Empty() { return INVALID_HANDLE_VALUE; }
    static void Close(HANDLE handle) { CloseHandle(handle); }
};

// Handles whose empty value is null: processes, threads, events.
struct KernelHandleTraits {
    typedef HANDLE Handle;
    static HANDLE Empty() { return nullptr; }
    static void Close(HANDLE handle) { CloseHandle(handle); }
};

struct RegistryKeyTraits {
    typedef HKEY Handle;
    static HKEY Empty() { return nullptr; }
    static void Close(HKEY key) { RegCloseKey(key); }
};

struct LibraryTraits {
    typedef HMODULE Handle;
    static HMODULE Empty() { return nullptr; }
    static void Close(HMODULE library) { FreeLibrary(library); }
};

// CreateFileA's handle; INVALID_HANDLE_VALUE when it failed.
typedef OwnedHandle<FileHandleTraits> FileHandle;
typedef OwnedHandle<KernelHandleTraits> KernelHandle;
typedef OwnedHandle<LibraryTraits> LibraryHandle;

// A key opened under a parent (which may be a predefined root, never closed here).
class RegistryKey : public OwnedHandle<RegistryKeyTraits> {
public:
    // RegOpenKeyExA's result; the key is held only when it opened.
    LONG Open(HKEY parent, const char* name, REGSAM access) {
        HKEY key = nullptr;
        LONG result = RegOpenKeyExA(parent, name, 0, access, &key);
        Reset(result == ERROR_SUCCESS ? key : nullptr);
        return result;
    }
};

#endif
