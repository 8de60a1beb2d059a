#include "core/byte_string.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    ByteString caption("Corvel Uninstaller");
    return 0;
}
