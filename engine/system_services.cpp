#include "engine/system_services.h"

#include "core/platform.h"

#include <ole2.h>

namespace {

// A registration on the thread's exception chain (fs:[0] points at its first member) and the
// place to resume at when a fault reaches it. A fault that the foreign code handles itself never
// gets here; only one that would otherwise end the process does.
struct FaultGuard {
    EXCEPTION_REGISTRATION_RECORD registration;
    void* landing[5];  // __builtin_setjmp buffer
};

EXCEPTION_DISPOSITION NTAPI LandAfterFault(EXCEPTION_RECORD* record, void* frame, CONTEXT*, void*) {
    if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) return ExceptionContinueSearch;
    // The frames between the fault and the guard clean up first (the loader releases its lock
    // there); on x86 the unwind returns here, with the guard at the head of the chain.
    RtlUnwind(frame, nullptr, record, nullptr);
    __builtin_longjmp(static_cast<FaultGuard*>(frame)->landing, 1);
}

EXCEPTION_REGISTRATION_RECORD* ExceptionChainHead() {
    EXCEPTION_REGISTRATION_RECORD* head;
    asm volatile("movl %%fs:0, %0" : "=r"(head));
    return head;
}

void SetExceptionChainHead(EXCEPTION_REGISTRATION_RECORD* head) {
    asm volatile("movl %0, %%fs:0" : : "r"(head) : "memory");
}

// Runs step(work) under a FaultGuard; false when a fault cut it short.
bool RunGuarded(void (*step)(void*), void* work) {
    FaultGuard guard;
    guard.registration.Next = ExceptionChainHead();
    guard.registration.Handler = LandAfterFault;
    bool completed = false;
    if (__builtin_setjmp(guard.landing) == 0) {
        SetExceptionChainHead(&guard.registration);
        step(work);
        completed = true;
    }
    SetExceptionChainHead(guard.registration.Next);
    return completed;
}

struct UnregisterWork {
    const char* path;
    HMODULE library;
};

void LoadStep(void* work) {
    UnregisterWork* w = static_cast<UnregisterWork*>(work);
    w->library = LoadLibraryA(w->path);
}

void UnregisterStep(void* work) {
    typedef HRESULT(STDAPICALLTYPE * UnregisterServerEntry)();
    UnregisterWork* w = static_cast<UnregisterWork*>(work);
    UnregisterServerEntry entry = reinterpret_cast<UnregisterServerEntry>(reinterpret_cast<void*>(GetProcAddress(w->library, "DllUnregisterServer")));
    if (entry) entry();
}

void FreeStep(void* work) { FreeLibrary(static_cast<UnregisterWork*>(work)->library); }

// version.dll is not among the DLLs that Windows always takes from the system directory, so it is
// not imported: a copy planted beside the uninstaller would be loaded in its place. It is loaded
// by its full system path, its own imports resolved from there too.
class VersionLibrary {
public:
    typedef DWORD(WINAPI* GetSizeEntry)(LPCSTR, LPDWORD);
    typedef BOOL(WINAPI* GetInfoEntry)(LPCSTR, DWORD, DWORD, LPVOID);
    typedef BOOL(WINAPI* QueryValueEntry)(LPCVOID, LPCSTR, LPVOID*, PUINT);

    VersionLibrary() : getSize(nullptr), getInfo(nullptr), queryValue(nullptr), library_(nullptr) {
        static const char kName[] = "\\version.dll";
        char path[MAX_PATH];
        UINT length = GetSystemDirectoryA(path, MAX_PATH);
        if (length == 0 || length + sizeof(kName) > MAX_PATH) return;
        for (UINT i = 0; i < sizeof(kName); ++i) path[length + i] = kName[i];
        library_ = LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (!library_) return;
        getSize = reinterpret_cast<GetSizeEntry>(Lookup("GetFileVersionInfoSizeA"));
        getInfo = reinterpret_cast<GetInfoEntry>(Lookup("GetFileVersionInfoA"));
        queryValue = reinterpret_cast<QueryValueEntry>(Lookup("VerQueryValueA"));
    }
    VersionLibrary(const VersionLibrary&) = delete;
    VersionLibrary& operator=(const VersionLibrary&) = delete;
    ~VersionLibrary() {
        if (library_) FreeLibrary(library_);
    }

    bool IsReady() const { return getSize && getInfo && queryValue; }

    GetSizeEntry getSize;
    GetInfoEntry getInfo;
    QueryValueEntry queryValue;

private:
    void* Lookup(const char* name) { return reinterpret_cast<void*>(GetProcAddress(library_, name)); }

    HMODULE library_;
};

}  // namespace

void UnregisterDll(const char* path) {
    OleInitialize(nullptr);
    UnregisterWork work = {path, nullptr};
    SetErrorMode(SEM_FAILCRITICALERRORS);
    bool loaded = RunGuarded(LoadStep, &work);
    SetErrorMode(0);
    if (loaded && work.library) {
        RunGuarded(UnregisterStep, &work);
        // Also after a fault: the caller deletes the file, which a loaded module keeps in use.
        RunGuarded(FreeStep, &work);
    }
    OleUninitialize();
}

int ReadFileVersion(const char* path, uint32_t* versionMS, uint32_t* versionLS) {
    VersionLibrary version;
    if (!version.IsReady()) return -1;
    DWORD handle = 0;
    DWORD size = version.getSize(path, &handle);
    if (size == 0) return -1;
    void* block = HeapAlloc(GetProcessHeap(), 0, size);
    if (!block) return -2;
    int result = -3;
    if (version.getInfo(path, handle, size, block)) {
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT fixedLength = 0;
        result = -4;
        // A block without a fixed record still answers the root query with success, but with a
        // length of 0 and a pointer to whatever follows the block's key.
        bool found = version.queryValue(block, "\\", reinterpret_cast<void**>(&fixed), &fixedLength);
        if (found && fixed && fixedLength >= sizeof(VS_FIXEDFILEINFO)) {
            *versionMS = fixed->dwFileVersionMS;
            *versionLS = fixed->dwFileVersionLS;
            result = 1;
        }
    }
    HeapFree(GetProcessHeap(), 0, block);
    return result;
}
