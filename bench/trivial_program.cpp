// corvel-bench-trivial: the yardstick for start-up, a GUI program built and linked like the
// uninstaller that does nothing, or with "/BOX" shows one message box and ends.
#include <windows.h>

namespace {

bool Contains(const char* text, const char* word) {
    for (; *text; ++text) {
        int i = 0;
        while (word[i] && text[i] == word[i]) ++i;
        if (!word[i]) return true;
    }
    return false;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    if (Contains(GetCommandLineA(), "/BOX")) MessageBoxA(nullptr, "Start-up yardstick", "Corvel Bench Trivial", MB_OK);
    return 0;
}
