// What the uninstaller will make of a payload, in readable form: the layers, the header line, each
// list line by line, the registry tree indented with its flags, and what will not work as the
// author of the information probably expects.
#pragma once

#include <string>
#include <vector>

#include "tools/writer/payload_writer.h"

struct ScriptReport {
    unsigned codePage = 1252;           // the code page that names are read in
    std::string text;                   // the readable description, one item a line
    bool describeLines = true;          // false: the text leaves out each list line and registry entry
    std::vector<std::string> warnings;  // the uninstaller runs, but not as the author expects
    std::vector<std::string> errors;    // the uninstaller refuses the information
};

// An unscrambled script: header line, sections, registry tree.
void DescribeScript(const std::string& script, ScriptReport& report);

// The same of ComposeScript(contents) when no list line holds a NUL or CR LF (the manifest's
// reader refuses both): the uninstaller then reads each line back as it is given, so the lists
// are described as they stand and only the rest of the script is composed and read.
void DescribeComposedScript(const ScriptContents& contents, ScriptReport& report);

// A whole uninstaller with its payload appended: the offset, both layers, then the script.
void DescribeUninstaller(const std::string& fileBytes, ScriptReport& report);
