// The executable's first instruction, without a C runtime: the static objects (the failure
// lists and the string that Substring delivers into) are made, the entry function runs, and
// the exit handlers that their making registered release them, newest first, before the
// process ends with the entry function's result.
#include "engine/process_start.h"

#include <stdint.h>

#include "core/platform.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int);

// The linker's table of static constructors: a count or -1, the functions, a null. They run
// from the last to the first, as the compiler's own start-up code runs them; each registers the
// destructor of what it made with atexit.
typedef void (*Constructor)();
extern "C" Constructor __CTOR_LIST__[];

namespace {

// The static objects of this program register four handlers; the table is fixed and a
// registration beyond it fails as the C library's does.
constexpr int kMaxExitHandlers = 16;
void (*g_exitHandlers[kMaxExitHandlers])();
int g_exitHandlerCount;

}  // namespace

extern "C" int atexit(void (*handler)()) {
    if (g_exitHandlerCount == kMaxExitHandlers) return -1;
    g_exitHandlers[g_exitHandlerCount++] = handler;
    return 0;
}

void RunStaticConstructors() {
    uintptr_t count = reinterpret_cast<uintptr_t>(__CTOR_LIST__[0]);
    if (count == static_cast<uintptr_t>(-1))
        for (count = 0; __CTOR_LIST__[count + 1]; ++count) {
        }
    for (uintptr_t i = count; i >= 1; --i) __CTOR_LIST__[i]();
}

void RunExitHandlers() {
    while (g_exitHandlerCount > 0) g_exitHandlers[--g_exitHandlerCount]();
}

int RunEntryFunction() {
    // The entry function reads the command line itself; the show command is not used.
    return WinMain(GetModuleHandleA(nullptr), nullptr, GetCommandLineA(), SW_SHOWDEFAULT);
}

extern "C" void WINAPI CorvelProcessStart() {
    RunStaticConstructors();
    int code = RunEntryFunction();
    RunExitHandlers();
    ExitProcess(static_cast<UINT>(code));
}
