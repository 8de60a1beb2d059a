/* A 64-bit Windows GUI program that stands for a 64-bit stub where only its kind counts. */
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command_line, int show) { return 0; }
