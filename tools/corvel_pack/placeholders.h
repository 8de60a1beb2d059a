// Placeholders in the manifest's paths, program and key names: ${NAME} (letters, digits and _,
// not starting with a digit) takes the value that --define NAME=VALUE gave, or on Windows one
// of the names that the running system knows (WINDIR, SYSDIR, PROGRAMFILES, ...); $$ stands for
// one $. Any other $ stays as it is. A define's value is text, like the manifest's own, and is
// converted to the manifest's code page; the system's names are its ANSI bytes as they are, or
// for a 64-bit stub text read the stub's way (systemText), converted like the defines.
#pragma once

#include <map>
#include <set>
#include <string>

struct PlaceholderValues {
    // As the command line gives them: UTF-8 text. InCodePage makes them bytes.
    std::map<std::string, std::string> defines;
    // The system's names as text, where the caller has read them for a stub of its own (a 64-bit
    // one); otherwise the running system's ANSI names are looked up. InCodePage makes them bytes.
    std::map<std::string, std::string> systemText;
    // Names whose value the code page cannot hold, with the reason.
    std::map<std::string, std::string> refused;
    bool systemNames = true;  // on Windows: look names up in the running system when not defined
    std::set<std::string> used;  // the defines that a placeholder took
};

// "NAME=VALUE" from the command line, as UTF-8 text; false with a problem text for a bad name,
// no '=' or a value that is no UTF-8.
bool AddDefine(PlaceholderValues& values, const std::string& assignment, std::string& problem);

// The values with the defines' text converted to bytes in codePage.
PlaceholderValues InCodePage(const PlaceholderValues& values, unsigned codePage);

// Why a text could not be expanded: the message, and the name when the name itself has no value
// (or none in the code page), so that its uses can be told as one mistake.
struct PlaceholderProblem {
    std::string name;
    std::string message;
};

// Expands text, marking the defines it takes as used. False when a name has no value or a ${ is
// not a placeholder; problem then says which name and why (the caller adds the field).
bool ExpandPlaceholders(const std::string& text, PlaceholderValues& values, std::string& out,
                        PlaceholderProblem& problem);

// The names known on this system without a define, with their values (empty off Windows).
std::map<std::string, std::string> SystemPlaceholderNames();
