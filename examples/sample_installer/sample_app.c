/* The sample product's program: it only says what it is. */
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
    (void)instance;
    (void)previous;
    (void)commandLine;
    (void)show;
    MessageBoxA(NULL, "Corvel Sample is installed.", "Corvel Sample", MB_OK);
    return 0;
}
