#include "tools/corvel_pack/layout_notes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The uninstaller's output against the listed directories: a note for each one that holds it
// ("C:\Program Files\" holds every output below it).
TEST(LayoutNotesTest, OutputInsideAListedDirectoryGetsANote) {
    struct Case {
        const char* output;
        size_t notes;
    } cases[] = {
        {"C:\\Program Files\\App\\uninst.exe", 2},     // in App and in Program Files, not in App\Data
        {"c:/program files/APP/uninst.exe", 2},        // letter case and slashes aside
        {"C:\\Program Files\\App\\Data\\uninst.exe", 3},
        {"C:\\Program Files\\App2\\uninst.exe", 1},    // a sibling whose name begins the same
        {"C:\\Other\\uninst.exe", 0},
        {"uninst.exe", 0},                             // not a full path: nothing to compare
        {"/home/build/uninst.exe", 0},
    };
    const std::vector<std::string> directories = {"C:\\Program Files\\App\\Data", "C:\\Program Files\\App",
                                                  "C:\\Program Files\\"};
    for (const Case& c : cases) {
        std::vector<std::string> notes = LayoutNotes(directories, c.output, 1252);
        EXPECT_EQ(c.notes, notes.size()) << c.output;
    }
    std::vector<std::string> notes = LayoutNotes(directories, "C:\\Program Files\\App\\u.exe", 1252);
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ("directories[1]: the uninstaller is written inside \"C:\\\\Program Files\\\\App\", which therefore stays after "
              "the run unless the uninstaller is started with /REBOOTOK",
              notes[0]);
}

}  // namespace
