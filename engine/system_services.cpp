#include "engine/system_services.h"

#include "core/handles.h"
#include "core/platform.h"

namespace {

// A DLL loaded by its full path in the system directory, its own imports resolved from there
// too; null when it cannot be had.
HMODULE LoadSystemLibrary(const char* backslashName) {
    char path[MAX_PATH];
    UINT length = GetSystemDirectoryA(path, MAX_PATH);
    UINT nameSize = static_cast<UINT>(lstrlenA(backslashName)) + 1;
    if (length == 0 || length + nameSize > MAX_PATH) return nullptr;
    for (UINT i = 0; i < nameSize; ++i) path[length + i] = backslashName[i];
    return LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

// The COM library's entry points, loaded on the first unregistration rather than imported: most
// runs remove no shared DLL, and loading ole32 costs every start several milliseconds. Kept
// loaded until the process ends.
struct ComLibrary {
    typedef HRESULT(WINAPI* InitializeEntry)(LPVOID);
    typedef void(WINAPI* UninitializeEntry)();
    InitializeEntry initialize = nullptr;
    UninitializeEntry uninitialize = nullptr;
};

const ComLibrary& Com() {
    static ComLibrary com;
    static bool loaded = false;
    if (!loaded) {
        loaded = true;
        if (HMODULE ole = LoadSystemLibrary("\\ole32.dll")) {
            com.initialize = reinterpret_cast<ComLibrary::InitializeEntry>(reinterpret_cast<void*>(GetProcAddress(ole, "OleInitialize")));
            com.uninitialize = reinterpret_cast<ComLibrary::UninitializeEntry>(reinterpret_cast<void*>(GetProcAddress(ole, "OleUninitialize")));
            if (!com.initialize || !com.uninitialize) com = ComLibrary();
        }
    }
    return com;
}

#if defined(__x86_64__)
}  // namespace

// x64 has no exception chain: a function is guarded by the handler that its unwind data names.
// CorvelRunGuarded calls step(work) in such a frame and returns 1; a fault that would otherwise
// end the process reaches CorvelLandAfterFault, which unwinds to the guard's frame (the frames
// between clean up first: the loader releases its lock there) and resumes at CorvelGuardLanding
// with 0 as the result.
extern "C" int CorvelRunGuarded(void (*step)(void*), void* work);
extern "C" char CorvelGuardLanding[];

extern "C" EXCEPTION_DISPOSITION CorvelLandAfterFault(EXCEPTION_RECORD* record, void* frame, CONTEXT* context,
                                                      DISPATCHER_CONTEXT* dispatch) {
    if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) return ExceptionContinueSearch;
    RtlUnwindEx(frame, CorvelGuardLanding, record, nullptr, context, dispatch->HistoryTable);
    return ExceptionContinueSearch;
}

asm(R"(
    .text
    .p2align 4
    .globl CorvelRunGuarded
    .def CorvelRunGuarded; .scl 2; .type 32; .endef
    .seh_proc CorvelRunGuarded
CorvelRunGuarded:
    subq $40, %rsp
    .seh_stackalloc 40
    .seh_endprologue
    .seh_handler CorvelLandAfterFault, @except
    movq %rcx, %rax
    movq %rdx, %rcx
    callq *%rax
    movl $1, %eax
    .globl CorvelGuardLanding
CorvelGuardLanding:
    addq $40, %rsp
    ret
    .seh_endproc
)");

namespace {

bool RunGuarded(void (*step)(void*), void* work) { return CorvelRunGuarded(step, work) != 0; }

#else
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
#endif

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

    VersionLibrary()
        : getSize(nullptr), getInfo(nullptr), queryValue(nullptr), library_(LoadSystemLibrary("\\version.dll")) {
        if (!library_.IsOpen()) return;
        getSize = reinterpret_cast<GetSizeEntry>(Lookup("GetFileVersionInfoSizeA"));
        getInfo = reinterpret_cast<GetInfoEntry>(Lookup("GetFileVersionInfoA"));
        queryValue = reinterpret_cast<QueryValueEntry>(Lookup("VerQueryValueA"));
    }

    bool IsReady() const { return getSize && getInfo && queryValue; }

    GetSizeEntry getSize;
    GetInfoEntry getInfo;
    QueryValueEntry queryValue;

private:
    void* Lookup(const char* name) { return reinterpret_cast<void*>(GetProcAddress(library_.Get(), name)); }

    LibraryHandle library_;
};

}  // namespace

void UnregisterDll(const char* path) {
    const ComLibrary& com = Com();
    if (com.initialize) com.initialize(nullptr);
    UnregisterWork work = {path, nullptr};
    SetErrorMode(SEM_FAILCRITICALERRORS);
    bool loaded = RunGuarded(LoadStep, &work);
    SetErrorMode(0);
    if (loaded && work.library) {
        RunGuarded(UnregisterStep, &work);
        // Also after a fault: the caller deletes the file, which a loaded module keeps in use.
        RunGuarded(FreeStep, &work);
    }
    if (com.uninitialize) com.uninitialize();
}

FileVersionResult ReadFileVersion(const char* path, uint32_t* versionMS, uint32_t* versionLS) {
    VersionLibrary version;
    if (!version.IsReady()) return kNoVersionInformation;
    DWORD handle = 0;
    DWORD size = version.getSize(path, &handle);
    if (size == 0) return kNoVersionInformation;
    void* block = HeapAlloc(GetProcessHeap(), 0, size);
    if (!block) return kNoMemoryForVersion;
    FileVersionResult result = kVersionBlockUnreadable;
    if (version.getInfo(path, handle, size, block)) {
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT fixedLength = 0;
        result = kNoFixedVersion;
        // A block without a fixed record still answers the root query with success, but with a
        // length of 0 and a pointer to whatever follows the block's key.
        bool found = version.queryValue(block, "\\", reinterpret_cast<void**>(&fixed), &fixedLength);
        if (found && fixed && fixedLength >= sizeof(VS_FIXEDFILEINFO)) {
            *versionMS = fixed->dwFileVersionMS;
            *versionLS = fixed->dwFileVersionLS;
            result = kVersionRead;
        }
    }
    HeapFree(GetProcessHeap(), 0, block);
    return result;
}
