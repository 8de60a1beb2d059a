/*
 * Checks three functions by exact bytes: AddRenameEntry, which edits the text of a file in memory;
 * PrepareWininitContent, which decides whether a loaded file may be written back; and
 * ComposeWininitPath, which builds a path in a fixed buffer. The tests walk tables whose rows hold
 * an input and the full expected output, so a stray or missing CR LF counts as a failure. No test
 * here touches a disk: file contents and load results are passed in as values.
 */
#include "engine/rename_section.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include "tests/byte_text.h"

namespace {

const char kShort[] = "C:\\PROG~FBU\\UNINST~1.EXE";
// Built from kShort, which is also the default argument of Edited, so the expected texts and the
// path handed to the code under test cannot drift apart.
const std::string kEntry = std::string("NUL=") + kShort;

// Runs one edit on a fresh ByteString and returns the result for comparison. With an empty before
// nothing is appended, so the function sees a ByteString that was never filled. The append goes by
// size, which keeps a NUL inside the text.
std::string Edited(const std::string& before, const char* shortPath = kShort) {
    ByteString content;
    if (!before.empty()) content.Append(before.data(), static_cast<uint32_t>(before.size()));
    AddRenameEntry(content, shortPath);
    return Bytes(content);
}

// The rows fix where line ends go. Into an empty file the section and entry are written without a
// final CR LF. An existing section gets the entry plus CR LF directly below its line. A file
// without the section gets CR LF, the section line, the entry and CR LF, whatever its own ending:
// "x=1" gains a line end, while "x=1" with CR LF gains an empty line.
TEST(AddRenameEntryTest, EditsTheFileAsItsSectionsRequire) {
    // name, file before (empty: none or empty file), file after
    struct Case {
        const char* name;
        std::string before, after;
    } cases[] = {
        {"no file or an empty file", "", "[Rename]\r\n" + kEntry},
        {"section with entries", "[Rename]\r\nNUL=C:\\OTHER.EXE\r\n", "[Rename]\r\n" + kEntry + "\r\nNUL=C:\\OTHER.EXE\r\n"},
        {"section between others", "[A]\r\nx=1\r\n[Rename]\r\nNUL=C:\\O\r\n[B]\r\ny=2",
         "[A]\r\nx=1\r\n[Rename]\r\n" + kEntry + "\r\nNUL=C:\\O\r\n[B]\r\ny=2"},
        {"section in lower case", "[rename]\r\n", "[rename]\r\n" + kEntry + "\r\n"},
        {"section in upper case", "[RENAME]\r\nz\r\n", "[RENAME]\r\n" + kEntry + "\r\nz\r\n"},
        {"blank after the bracket is no section line", "[Rename] \r\nNUL=C:\\O\r\n",
         "[Rename] \r\nNUL=C:\\O\r\n\r\n[Rename]\r\n" + kEntry + "\r\n"},
        {"leading blank is no section line", " [Rename]", " [Rename]\r\n[Rename]\r\n" + kEntry + "\r\n"},
        {"two section lines: after the second", "[Rename]\r\na\r\n[Rename]\r\nb\r\n",
         "[Rename]\r\na\r\n[Rename]\r\n" + kEntry + "\r\nb\r\n"},
        {"entry already present", "[Rename]\r\nNUL=C:\\O\r\n" + kEntry + "\r\n", "[Rename]\r\nNUL=C:\\O\r\n" + kEntry + "\r\n"},
        {"entry present as the last line without CR LF", "[Rename]\r\n" + kEntry, "[Rename]\r\n" + kEntry},
        {"entry present in a later section", "[Rename]\r\n[Other]\r\n" + kEntry + "\r\n", "[Rename]\r\n[Other]\r\n" + kEntry + "\r\n"},
        {"entry before the first section does not count", kEntry + "\r\n[Rename]\r\n",
         kEntry + "\r\n[Rename]\r\n" + kEntry + "\r\n"},
        {"entry in another case is another entry", "[Rename]\r\nnul=c:\\prog~fbu\\uninst~1.exe\r\n",
         "[Rename]\r\n" + kEntry + "\r\nnul=c:\\prog~fbu\\uninst~1.exe\r\n"},
        {"no section, no final CR LF", "[A]\r\nx=1", "[A]\r\nx=1\r\n[Rename]\r\n" + kEntry + "\r\n"},
        {"no section, final CR LF gives an empty line", "[A]\r\nx=1\r\n",
         "[A]\r\nx=1\r\n\r\n[Rename]\r\n" + kEntry + "\r\n"},
        {"LF-only lines are one line", "[Rename]\nNUL=C:\\O\n", "[Rename]\nNUL=C:\\O\n\r\n[Rename]\r\n" + kEntry + "\r\n"},
        {"section line last with CR LF", "[A]\r\n[Rename]\r\n", "[A]\r\n[Rename]\r\n" + kEntry + "\r\n"},
        {"section line last without CR LF gets the entry on its own line", "[A]\r\n[Rename]",
         "[A]\r\n[Rename]\r\n" + kEntry + "\r\n"},
        {"file of only the section line", "[rename]", "[rename]\r\n" + kEntry + "\r\n"},
        {"a NUL ends a line for the reader", std::string("[Rename]\0x\r\n", 12),
         std::string("[Rename]\0x\r\n", 12) + kEntry + "\r\n"},
    };
    // Both sides are std::string, so bytes after a NUL are compared too. The NUL row gives its
    // length, 12 (8 for the section line, the NUL, the x, CR and LF), because a plain literal
    // would stop at the NUL.
    for (const Case& c : cases) EXPECT_EQ(c.after, Edited(c.before)) << c.name;
}

// A second edit must find the entry that the first one wrote. Starting from nothing, the first
// result ends in the entry without CR LF, so an unterminated last line has to count as present.
TEST(AddRenameEntryTest, TwiceLeavesOneEntry) {
    for (const std::string& start : {std::string(), std::string("[A]\r\nx=1"), std::string("[Rename]")}) {
        std::string once = Edited(start);
        EXPECT_EQ(once, Edited(once)) << "starting from '" << start << "'";
    }
}

TEST(AddRenameEntryTest, EmptyShortPathGivesTheBareEntry) {
    EXPECT_EQ("[Rename]\r\nNUL=", Edited("", ""));
    // The bare entry is the beginning of the line already there, yet it is still inserted: an
    // entry counts as present when the whole line matches, not just its start.
    EXPECT_EQ("[Rename]\r\nNUL=\r\nNUL=C:\\O\r\n", Edited("[Rename]\r\nNUL=C:\\O\r\n", ""));
}

TEST(PrepareWininitContentTest, WritesOnlyWhatKeepsEveryOtherLine) {
    // LoadFile's result, whether the file is there, content it left, whether to write, content
    // to write
    struct Case {
        FileLoadResult loadResult;
        bool exists;
        std::string loaded;
        WininitDecision decision;
        // Compared for both decisions. With kLeaveAlone it equals loaded, which demands that the
        // content comes back unedited.
        std::string written;
    } cases[] = {
        {kFileLoaded, true, "[A]\r\nx=1\r\n", WininitDecision::kWriteBack, "[A]\r\nx=1\r\n\r\n[Rename]\r\n" + kEntry + "\r\n"},
        {kFileNothingToRead, true, "", WininitDecision::kWriteBack, "[Rename]\r\n" + kEntry},
        {kFileCannotOpen, false, "", WininitDecision::kWriteBack, "[Rename]\r\n" + kEntry},
        // There but refused (held by another program, or no right to read it): its lines are
        // unknown, and writing only the entry would drop them.
        {kFileCannotOpen, true, "", WininitDecision::kLeaveAlone, ""},
        // A short read leaves the bytes read so far and zeros: writing them would lose the rest.
        {kFileShortRead, true, std::string("[Rename]\r\nNUL=C:\\O\0\0\0", 19), WininitDecision::kLeaveAlone,
         std::string("[Rename]\r\nNUL=C:\\O\0\0\0", 19)},
    };
    for (const Case& c : cases) {
        // Two expectations follow for the row, and the trace names the row in either failure.
        SCOPED_TRACE(testing::Message() << "load result " << c.loadResult << (c.exists ? ", file there" : ", no file"));
        ByteString content;
        if (!c.loaded.empty()) content.Append(c.loaded.data(), static_cast<uint32_t>(c.loaded.size()));
        EXPECT_EQ(c.decision, PrepareWininitContent(c.loadResult, c.exists, content, kShort));
        EXPECT_EQ(c.written, Bytes(content));
    }
}

TEST(ComposeWininitPathTest, AddsOneBackslashAndRefusesWhatDoesNotFit) {
    // With a size of 260 this is 260 - 1 - 12 = 247 characters. One more makes 248 + 12 + 1 = 261
    // and is refused, but 248 characters ending in a backslash fit, since no second backslash is
    // added: 248 + 11 + 1 = 260.
    const std::string longest(kWininitPathSize - 1 - 12, 'd');  // + "\wininit.ini" + NUL = 260
    // Windows directory, the length reported for it, the path wanted ("" = refused)
    struct Case {
        std::string directory;
        // Given separately from the directory so that a row can report a length the string does
        // not have, as in the last two rows. A reported length equal to the buffer size is already
        // refused.
        uint32_t length;
        std::string path;
    } cases[] = {
        {"C:\\windows", 10, "C:\\windows\\wininit.ini"},
        {"C:\\", 3, "C:\\wininit.ini"},
        {"C:\\windows\\", 11, "C:\\windows\\wininit.ini"},
        {"", 0, ""},
        {longest, static_cast<uint32_t>(longest.size()), longest + "\\wininit.ini"},
        {longest + "d", static_cast<uint32_t>(longest.size() + 1), ""},
        {longest + "\\", static_cast<uint32_t>(longest.size() + 1), longest + "\\wininit.ini"},
        {longest + "d\\", static_cast<uint32_t>(longest.size() + 2), ""},
        // The reported length is the size needed when the directory did not fit the buffer.
        {"C:\\windows", kWininitPathSize + 5, ""},
        {"C:\\windows", kWininitPathSize, ""},
    };
    for (const Case& c : cases) {
        char path[kWininitPathSize];
        // The fill makes writes visible: a refused call must leave the whole buffer as X, and a
        // composed path without its NUL would read on into the X bytes and fail the comparison.
        memset(path, 'X', sizeof path);
        bool composed = ComposeWininitPath(c.directory.c_str(), c.length, path);
        EXPECT_EQ(!c.path.empty(), composed) << c.directory.size() << " bytes: " << c.directory;
        if (composed)
            EXPECT_EQ(c.path, std::string(path)) << c.directory;
        else
            EXPECT_EQ(std::string(sizeof path, 'X'), std::string(path, sizeof path)) << "refused, yet written: " << c.directory;
    }
}

}  // namespace
