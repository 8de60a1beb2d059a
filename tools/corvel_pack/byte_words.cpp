#include "tools/corvel_pack/byte_words.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace byte_words {

namespace {

bool refused = false;

// Every x64 processor has SSE2. A 32-bit one must have it, and the system must keep its
// registers across a switch of threads, or the first instruction of it faults: Windows says
// both (from Windows 2000 on; NT 4.0 knows no such feature, and the 95 family has no such call).
bool SystemHasSse2() {
#if defined(__x86_64__)
    return true;
#elif defined(_WIN32) && defined(__i386__)
    using FeatureFunction = BOOL(WINAPI*)(DWORD);
    auto present = reinterpret_cast<FeatureFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "IsProcessorFeaturePresent")));
    return present && present(PF_XMMI64_INSTRUCTIONS_AVAILABLE);
#elif defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2") != 0;
#else
    return false;
#endif
}

}  // namespace

bool HasWideBytes() {
    static const bool wide = SystemHasSse2();
    return wide && !refused;
}

void AllowWideBytes(bool allowed) { refused = !allowed; }

}  // namespace byte_words
