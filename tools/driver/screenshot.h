// Screenshots of the bed's virtual display, for looking at a window after a failure or for a
// report: <win32 build dir>/screenshots/<name>.png.
#pragma once

#include <windows.h>

#include <string>

namespace corvel_test {

// Captures the whole display. Gives the PNG's path as seen from Wine, or "" when it failed.
std::string SaveScreenshot(const std::string& name);
// Brings the window to the top without activating it, lets it paint, then captures the part of
// the display it covers. False when the capture failed.
bool SaveWindowScreenshot(HWND window, const std::string& name);

}  // namespace corvel_test
