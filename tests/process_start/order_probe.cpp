// The uninstaller, linked as it ships (no C runtime, the same process start and entry function),
// with its movable-memory calls counted: every block that GlobalAlloc or GlobalReAlloc makes and
// every GlobalFree, in order, with the phase of the process start in which it happened. When
// CORVEL_PROBE_FAIL_AT is n, the n-th allocation or resize fails. The record goes to the file
// named by CORVEL_PROBE_LOG when the process ends:
//   "phase static|entry|exit" (each followed by "live COUNT"), "alloc N HANDLE",
//   "realloc N OLD NEW", "fail N", "free HANDLE", "stray HANDLE" (a free of a block not live),
//   then "live COUNT" and "code EXIT" at the end
#include <windows.h>

#include "engine/process_start.h"

namespace {

typedef HGLOBAL(WINAPI* AllocEntry)(UINT, SIZE_T);
typedef HGLOBAL(WINAPI* ReAllocEntry)(HGLOBAL, SIZE_T, UINT);
typedef HGLOBAL(WINAPI* FreeEntry)(HGLOBAL);

AllocEntry g_alloc;
ReAllocEntry g_realloc;
FreeEntry g_free;
long g_calls;
long g_failAt;
char g_record[65536];
DWORD g_used;
HGLOBAL g_live[4096];
int g_liveCount;

void Put(const char* text) {
    while (*text && g_used < sizeof g_record) g_record[g_used++] = *text++;
}

void PutNumber(unsigned long value) {
    char digits[12];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    while (n) {
        char one[2] = {digits[--n], 0};
        Put(one);
    }
}

void Line(const char* what, unsigned long a, bool hasB = false, unsigned long b = 0, bool hasC = false, unsigned long c = 0) {
    Put(what);
    Put(" ");
    PutNumber(a);
    if (hasB) {
        Put(" ");
        PutNumber(b);
    }
    if (hasC) {
        Put(" ");
        PutNumber(c);
    }
    Put("\n");
}

bool Forget(HGLOBAL block) {
    for (int i = 0; i < g_liveCount; ++i)
        if (g_live[i] == block) {
            g_live[i] = g_live[--g_liveCount];
            return true;
        }
    return false;
}

void Remember(HGLOBAL block) {
    if (g_liveCount < 4096) g_live[g_liveCount++] = block;
}

bool FailsNow() {
    ++g_calls;
    if (g_calls != g_failAt) return false;
    Line("fail", g_calls);
    return true;
}

HGLOBAL WINAPI CountedAlloc(UINT flags, SIZE_T bytes) {
    if (FailsNow()) return nullptr;
    HGLOBAL block = g_alloc(flags, bytes);
    if (block) Remember(block);
    Line("alloc", g_calls, true, reinterpret_cast<uintptr_t>(block));
    return block;
}

HGLOBAL WINAPI CountedReAlloc(HGLOBAL block, SIZE_T bytes, UINT flags) {
    if (FailsNow()) return nullptr;
    HGLOBAL resized = g_realloc(block, bytes, flags);
    if (resized && resized != block) {
        Forget(block);
        Remember(resized);
    }
    Line("realloc", g_calls, true, reinterpret_cast<uintptr_t>(block), true, reinterpret_cast<uintptr_t>(resized));
    return resized;
}

HGLOBAL WINAPI CountedFree(HGLOBAL block) {
    // A block that is not live is freed twice, or was never made here.
    Line(Forget(block) ? "free" : "stray", reinterpret_cast<uintptr_t>(block));
    return g_free(block);
}

void Phase(const char* name) {
    Put("phase ");
    Put(name);
    Put("\n");
    Line("live", static_cast<unsigned long>(g_liveCount));
}

}  // namespace

// The program's own code reaches these three through its import pointers; defining the pointers
// here puts the counting versions in their place. x64 names them plainly, x86 with the
// underscore and the argument bytes of stdcall.
#if defined(__x86_64__)
#define IMPORT_POINTER(name, argumentBytes) "__imp_" #name
#else
#define IMPORT_POINTER(name, argumentBytes) "__imp__" #name "@" #argumentBytes
#endif
extern "C" {
AllocEntry probeAlloc asm(IMPORT_POINTER(GlobalAlloc, 8)) = CountedAlloc;
ReAllocEntry probeReAlloc asm(IMPORT_POINTER(GlobalReAlloc, 12)) = CountedReAlloc;
FreeEntry probeFree asm(IMPORT_POINTER(GlobalFree, 4)) = CountedFree;
}

extern "C" void WINAPI OrderProbeStart() {
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    g_alloc = reinterpret_cast<AllocEntry>(reinterpret_cast<void*>(GetProcAddress(kernel, "GlobalAlloc")));
    g_realloc = reinterpret_cast<ReAllocEntry>(reinterpret_cast<void*>(GetProcAddress(kernel, "GlobalReAlloc")));
    g_free = reinterpret_cast<FreeEntry>(reinterpret_cast<void*>(GetProcAddress(kernel, "GlobalFree")));
    char text[32] = {};
    if (GetEnvironmentVariableA("CORVEL_PROBE_FAIL_AT", text, sizeof text))
        for (const char* p = text; *p >= '0' && *p <= '9'; ++p) g_failAt = g_failAt * 10 + (*p - '0');

    Phase("static");
    RunStaticConstructors();
    Phase("entry");
    int code = RunEntryFunction();
    Phase("exit");
    RunExitHandlers();
    Line("live", static_cast<unsigned long>(g_liveCount));
    Line("code", static_cast<unsigned long>(code));

    char logPath[MAX_PATH] = {};
    if (GetEnvironmentVariableA("CORVEL_PROBE_LOG", logPath, sizeof logPath)) {
        HANDLE log = CreateFileA(logPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        if (log != INVALID_HANDLE_VALUE) {
            WriteFile(log, g_record, g_used, &written, nullptr);
            CloseHandle(log);
        }
    }
    ExitProcess(static_cast<UINT>(code));
}
