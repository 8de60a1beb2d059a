// corvel-bench-trivial: the yardstick for start-up, a GUI program built and linked like the
// uninstaller that does nothing, or with "/BOX" shows one message box and ends.
#include <windows.h>
#include <string.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    if (strstr(GetCommandLineA(), "/BOX")) MessageBoxA(nullptr, "Start-up yardstick", "Corvel Bench Trivial", MB_OK);
    return 0;
}
