#include "tools/corvel_pack/layout_notes.h"

#include "tools/corvel_pack/ansi_text.h"
#include "tools/corvel_pack/manifest_checks.h"

namespace {

bool IsFullWindowsPath(const std::string& path) {
    return path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
           path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

}  // namespace

std::vector<std::string> LayoutNotes(const std::vector<std::string>& directories, const std::string& outputPath,
                                     unsigned codePage) {
    std::vector<std::string> notes;
    if (!IsFullWindowsPath(outputPath)) return notes;
    std::string output = FoldPath(outputPath, codePage);
    for (size_t i = 0; i < directories.size(); ++i) {
        const std::string& directory = directories[i];
        if (!IsFullWindowsPath(directory)) continue;
        std::string folded = FoldPath(directory, codePage);
        if (output.size() <= folded.size() + 1 || output.compare(0, folded.size(), folded) != 0 || output[folded.size()] != '\\')
            continue;
        notes.push_back("directories[" + std::to_string(i) + "]: the uninstaller is written inside " +
                        QuoteAnsi(directory, codePage) +
                        ", which therefore stays after the run unless the uninstaller is started with /REBOOTOK");
    }
    return notes;
}
