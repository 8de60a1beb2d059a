// Placeholders in the manifest's paths, program and key names: ${NAME} (letters, digits and _,
// not starting with a digit) takes the value that --define NAME=VALUE gave, or on Windows one
// of the names that the running system knows (WINDIR, SYSDIR, PROGRAMFILES, ...); $$ stands for
// one $. Any other $ stays as it is. Values are put in as the bytes they are.
#pragma once

#include <map>
#include <string>

struct PlaceholderValues {
    std::map<std::string, std::string> defines;
    bool systemNames = true;  // on Windows: look names up in the running system when not defined
};

// "NAME=VALUE" from the command line; false with a problem text for a bad name or no '='.
bool AddDefine(PlaceholderValues& values, const std::string& assignment, std::string& problem);

// Expands text. False when a name has no value or a ${ is not a placeholder; problem then says
// which name and why (the caller adds the field).
bool ExpandPlaceholders(const std::string& text, const PlaceholderValues& values, std::string& out,
                        std::string& problem);

// The names known on this system without a define, with their values (empty off Windows).
std::map<std::string, std::string> SystemPlaceholderNames();
