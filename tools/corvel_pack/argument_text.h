// The command line's arguments as text. Linux hands a program its arguments as UTF-8 bytes; the C
// runtime of Windows hands them over in the system's ANSI code page, where a character outside it
// has become '?'. Windows NT keeps the line in wide characters as well, which hold every character.
#pragma once

#include <string>

// The argument at index of the process's command line (0 is the program), whose C runtime form
// is ansi, as UTF-8 text: on Linux ansi itself; on Windows NT the same argument of the wide
// command line (when the system's ANSI form of it is ansi); on the 95 family, or when the two
// lines part, ansi read in the system's code page.
std::string ArgumentText(int index, const char* ansi);
