// Notes on where the uninstaller goes, beside the manifest's checks. Unlike a warning, a note
// describes a layout that is right with the switch it names, so --werror leaves it alone.
#pragma once

#include <string>
#include <vector>

// The uninstaller written to outputPath (as given: only a full Windows path such as C:\Dir\Name
// can be compared) inside a listed directory: that directory stays after the run, since it
// still holds the running uninstaller, unless the uninstaller is started with /REBOOTOK.
std::vector<std::string> LayoutNotes(const std::vector<std::string>& directories, const std::string& outputPath,
                                     unsigned codePage);
