/*
 * Runs one program to its end while serving this thread's message queue, then reduces the outcome
 * to a three-way result.
 */
#include "engine/run_and_wait.h"

#include "core/handles.h"

namespace {

// An ANSI environment block that ends at once: one empty string, then the terminating NUL.
const char kEmptyEnvironment[2] = {0, 0};

constexpr DWORD kAnyInput = 0xFF;
constexpr DWORD kSettleMs = 50;

}  // namespace

RunAndWaitResult RunAndWait(const char* path) {
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    if (!CreateProcessA(path, nullptr, nullptr, nullptr, FALSE, CREATE_DEFAULT_ERROR_MODE,
                        const_cast<char*>(kEmptyEnvironment), nullptr, &startup, &info))
        return kProgramNotStarted;
    KernelHandle ownedProcess(info.hProcess);
    KernelHandle ownedThread(info.hThread);
    HANDLE process = ownedProcess.Get();

    for (;;) {
        DWORD woken = MsgWaitForMultipleObjects(1, &process, FALSE, INFINITE, kAnyInput);
        if (woken != WAIT_OBJECT_0 + 1) break;  // the program ended, or the wait failed
        MSG message;
        // A wake-up need not leave a message to fetch; GetMessageA would then block and miss the
        // program's end, so the queue is checked first.
        if (!PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE)) continue;
        if (GetMessageA(&message, nullptr, 0, 0) == 0) return kProgramSaidStop;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }

    Sleep(kSettleMs);
    DWORD exitCode = 1;
    // A failed query counts as 1, and after a failed wait a program still running reports
    // STILL_ACTIVE (259), so both mean go on.
    if (!GetExitCodeProcess(process, &exitCode)) exitCode = 1;
    return exitCode == 0 ? kProgramSaidStop : kProgramSaidGoOn;
}
