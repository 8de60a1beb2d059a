/*
 * Checks how an info script is cut up: a header line, then four text lists and a registry tree,
 * each behind its own header text. Splitting is destructive: the lists move into a ScriptSections
 * and the input string keeps only the tree. The layout check reads the same script without cutting
 * it and reports where the tree starts, so it has to run before the split. The remaining tests
 * take one line of the backup list apart into two paths and four numbers, and pin the decimal
 * conversion down by itself. Most tests run a table of cases and print the case's name or text on
 * a failure.
 */
#include "info/sections.h"

#include <gtest/gtest.h>

#include <string>
#include "tests/byte_text.h"

namespace {

// 15 bytes with its CR LF. The split drops whatever stands before "Shared:", so no expected list
// contains any of this text.
const std::string kHeader = "P\tMy Product\t\r\n";

// Puts the five header texts around the given contents and adds no CR LF after a list, so a caller
// that wants a list to end in one must pass it. The headers take 9 + 10 + 8 + 14 + 11 = 52 bytes;
// with the 15 of kHeader an empty script is 67 bytes long.
std::string Script(const std::string& shared, const std::string& backups, const std::string& files,
                   const std::string& directories, const std::string& registry) {
    return kHeader + "Shared:\r\n" + shared + "Backups:\r\n" + backups + "Files:\r\n" + files + "Directories:\r\n" +
           directories + "Registry:\r\n" + registry;
}

// The four lists come back byte for byte, with a final CR LF only where the script had one. The
// header search must stop at "Registry:", because the tree is binary and may itself contain header
// texts.
TEST(SplitSectionsTest, CutsEachListAndLeavesTheRegistryTree) {
    // name, script, the four lists, the registry tree left behind
    struct Case {
        const char* name;
        // Strings with a length, not char pointers: the trees contain NUL bytes, which would end a
        // C string early.
        std::string script;
        std::string shared, backups, files, directories, registry;
    } cases[] = {
        {"all empty", Script("", "", "", "", ""), "", "", "", "", ""},
        {"typical", Script("c:\\s.dll\r\n", "b\tt\t1\t2\t3\t4\r\n", "c:\\a\r\nc:\\b\r\n", "c:\\d\r\n", std::string("\0\0\0\0", 4)),
         "c:\\s.dll\r\n", "b\tt\t1\t2\t3\t4\r\n", "c:\\a\r\nc:\\b\r\n", "c:\\d\r\n", std::string("\0\0\0\0", 4)},
        {"lists without final CR LF", Script("c:\\one.dll", "x", "c:\\f", "c:\\d", "R"), "c:\\one.dll", "x", "c:\\f",
         "c:\\d", "R"},
        {"a list of only CR LF", Script("\r\n", "", "\r\n", "", ""), "\r\n", "", "\r\n", "", ""},
        {"bytes after the header line are dropped", kHeader + "junk\r\n" + Script("s", "", "", "", "").substr(kHeader.size()),
         "s", "", "", "", ""},
        {"registry tree holds header texts and NULs",
         Script("", "", "", "", std::string("Files:\r\n\0Registry:\r\n", 20)), "", "", "", "",
         std::string("Files:\r\n\0Registry:\r\n", 20)},
    };
    for (const Case& c : cases) {
        // A new string for each case, since the split consumes it.
        ByteString info;
        SetRaw(info, c.script);
        ScriptSections sections;
        SplitSections(info, sections);
        EXPECT_EQ(c.shared, Bytes(sections.sharedList)) << c.name;
        EXPECT_EQ(c.backups, Bytes(sections.backupList)) << c.name;
        EXPECT_EQ(c.files, Bytes(sections.fileList)) << c.name;
        EXPECT_EQ(c.directories, Bytes(sections.directoryList)) << c.name;
        // What is left of the input is the tree alone, with the "Registry:" header gone too.
        EXPECT_EQ(c.registry, Bytes(info)) << c.name;
    }
}

TEST(SplitSectionsTest, MissingHeaderGivesTheRestAndErasesItsLengthLessOne) {
    // Without "Files:" the backup list takes everything that remains, and the erase count wraps to
    // 7 bytes; the later lists are cut from what those 7 bytes leave.
    ByteString info;
    // "Files:" with its CR LF is 8 bytes, and a failed search counts as position -1, so 8 - 1 = 7
    // bytes go. They are "0123456"; the "789" before "Directories:" then becomes the file list,
    // and the later headers are found as usual.
    SetRaw(info, kHeader + "Shared:\r\nS\r\nBackups:\r\n0123456789Directories:\r\nD\r\nRegistry:\r\nT");
    ScriptSections sections;
    SplitSections(info, sections);
    EXPECT_EQ("S\r\n", Bytes(sections.sharedList));
    EXPECT_EQ("0123456789Directories:\r\nD\r\nRegistry:\r\nT", Bytes(sections.backupList));
    EXPECT_EQ("789", Bytes(sections.fileList));
    EXPECT_EQ("D\r\n", Bytes(sections.directoryList));
    EXPECT_EQ("T", Bytes(info));

    // Fewer bytes than the wrapped count: nothing is erased.
    ByteString shortInfo;
    // After "Shared:" only the 3 bytes "abc" remain. Each of the four later searches fails with an
    // erase count of at least 7, so every list receives "abc" and the input still holds it at the
    // end.
    SetRaw(shortInfo, "hdr\r\nShared:\r\nabc");
    ScriptSections rest;
    SplitSections(shortInfo, rest);
    EXPECT_EQ("abc", Bytes(rest.sharedList));
    EXPECT_EQ("abc", Bytes(rest.directoryList));
    EXPECT_EQ("abc", Bytes(shortInfo));
}

// Stricter than the split, which also cuts scripts with missing headers. A second header text is
// refused inside any list but accepted in the tree, whose bytes are arbitrary.
TEST(HasSectionLayoutTest, AcceptsOnlyEachHeaderOnceInOrder) {
    // name, script, accepted, registry offset when accepted
    struct Case {
        const char* name;
        std::string script;
        bool accepted;
        // Counted from the start of the script to the first byte after the "Registry:" line: 67
        // for the empty script, 71 when each list holds one byte. With an empty tree it equals the
        // script's size.
        uint32_t registryOffset;
    } cases[] = {
        {"all empty", Script("", "", "", "", ""), true, static_cast<uint32_t>(Script("", "", "", "", "").size())},
        {"nothing after the registry header", Script("a", "b", "c", "d", ""), true,
         static_cast<uint32_t>(Script("a", "b", "c", "d", "").size())},
        {"typical", Script("s\r\n", "", "f\r\n", "d\r\n", "TREE"), true,
         static_cast<uint32_t>(Script("s\r\n", "", "f\r\n", "d\r\n", "").size())},
        {"header texts inside the registry tree", Script("", "", "", "", "Shared:\r\nFiles:\r\n"), true,
         static_cast<uint32_t>(Script("", "", "", "", "").size())},
        {"empty script", "", false, 0},
        {"no Shared", kHeader + "Backups:\r\nFiles:\r\nDirectories:\r\nRegistry:\r\n", false, 0},
        {"no Backups", kHeader + "Shared:\r\nFiles:\r\nDirectories:\r\nRegistry:\r\n", false, 0},
        {"no Files", kHeader + "Shared:\r\nBackups:\r\nDirectories:\r\nRegistry:\r\n", false, 0},
        {"no Directories", kHeader + "Shared:\r\nBackups:\r\nFiles:\r\nRegistry:\r\n", false, 0},
        {"no Registry", kHeader + "Shared:\r\nBackups:\r\nFiles:\r\nDirectories:\r\n", false, 0},
        {"header without its CR LF", kHeader + "Shared:\r\nBackups:\r\nFiles:\nDirectories:\r\nRegistry:\r\n", false, 0},
        {"wrong case", kHeader + "Shared:\r\nBackups:\r\nfiles:\r\nDirectories:\r\nRegistry:\r\n", false, 0},
        {"two swapped", kHeader + "Shared:\r\nFiles:\r\nBackups:\r\nDirectories:\r\nRegistry:\r\n", false, 0},
        {"a list header again inside a list", Script("Files:\r\n", "", "", "", ""), false, 0},
        {"a list header again inside a later list", Script("", "", "", "Shared:\r\n", ""), false, 0},
    };
    for (const Case& c : cases) {
        ByteString info;
        SetRaw(info, c.script);
        // A value no case expects, so an accepted script whose offset was left unset fails the
        // comparison.
        uint32_t offset = 0xDEADBEEF;
        EXPECT_EQ(c.accepted, HasSectionLayout(info, &offset)) << c.name;
        // The offset has no expected value for a refused script.
        if (c.accepted) {
            EXPECT_EQ(c.registryOffset, offset) << c.name;
        }
    }
}

// Ties the check to the split: the offset from either form of HasSectionLayout must point at the
// same tree that SplitSections leaves behind when it is handed the layout.
TEST(HasSectionLayoutTest, AcceptedLayoutSplitsAtTheSameOffset) {
    // Each list the longest in turn (it keeps the script's memory), and a tree longer than all.
    const std::string tree = std::string("\0\0\0\1", 4);
    const std::string lists[][4] = {{"c:\\s.dll\r\n", "", "c:\\f\r\n", "c:\\d"},
                                    {"c:\\a.dll\r\nc:\\b.dll", "x", "", ""},
                                    {"", "b\t1\t2\t3\t4\t5\r\nb\t1\t2\t3\t4\t5", "f", "d"},
                                    {"", "", "", "c:\\d1\r\nc:\\d2\r\nc:\\d3"},
                                    {"s", "", "", ""}};
    for (const auto& l : lists)
        for (const std::string& t : {tree, std::string(100, '\x07')}) {
            std::string script = Script(l[0], l[1], l[2], l[3], t);
            ByteString info;
            SetRaw(info, script);
            uint32_t offset = 0;
            ASSERT_TRUE(HasSectionLayout(info, &offset)) << script;
            // Compared while the string is still whole; after the split the offset no longer fits
            // it.
            EXPECT_EQ(t, Bytes(info).substr(offset));
            SectionLayout layout;
            // The layout describes the uncut string, so it is taken just before the split that
            // uses it.
            ASSERT_TRUE(HasSectionLayout(info, layout));
            EXPECT_EQ(offset, layout.registryOffset);
            ScriptSections sections;
            SplitSections(info, layout, sections);
            EXPECT_EQ(l[0], Bytes(sections.sharedList)) << script;
            EXPECT_EQ(l[1], Bytes(sections.backupList)) << script;
            EXPECT_EQ(l[2], Bytes(sections.fileList)) << script;
            EXPECT_EQ(l[3], Bytes(sections.directoryList)) << script;
            EXPECT_EQ(t, Bytes(info)) << script;
        }
}

TEST(ParseBackupRecordTest, SplitsSixFields) {
    // line, backup path, target path, version MS, version LS, time high, time low
    struct Case {
        // Has a length because one case carries a NUL inside its last field, where the number must
        // end: 9, not 99.
        std::string line;
        std::string backupPath, targetPath;
        // Unsigned, so negative texts are expected in their wrapped form: "-2" is 0xFFFFFFFE.
        uint32_t ms, ls, high, low;
    } cases[] = {
        {"c:\\bak\\a.dll\tc:\\windows\\a.dll\t65536\t2\t29000000\t3000000000", "c:\\bak\\a.dll", "c:\\windows\\a.dll",
         65536, 2, 29000000, 3000000000u},
        {"b\tt\t-1\t4294967295\t-2\t0", "b", "t", 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFEu, 0},
        // Without a TAB every field is the whole line.
        {"123", "123", "123", 123, 123, 123, 123},
        {"abc", "abc", "abc", 0, 0, 0, 0},
        // Fewer fields: the last text found repeats into the fields after it.
        {"b\tt\t7", "b", "t", 7, 7, 7, 7},
        // More than five TABs: field 6 holds the rest and its number ends at the first TAB.
        {"b\tt\t1\t2\t3\t44\t55\t66", "b", "t", 1, 2, 3, 44},
        {"\t\t\t\t\t", "", "", 0, 0, 0, 0},
        {std::string("b\tt\t1\t2\t3\t9\0" "9", 13), "b", "t", 1, 2, 3, 9},
    };
    for (const Case& c : cases) {
        ByteString line;
        SetRaw(line, c.line);
        BackupRecord record;
        // Filled beforehand so that a number the parser fails to store cannot pass for a parsed 0.
        record.fileVersionMS = record.fileVersionLS = record.writeTimeHigh = record.writeTimeLow = 0xDEADBEEF;
        ParseBackupRecord(line, record);
        EXPECT_EQ(c.backupPath, Bytes(record.backupPath)) << c.line;
        EXPECT_EQ(c.targetPath, Bytes(record.targetPath)) << c.line;
        EXPECT_EQ(c.ms, record.fileVersionMS) << c.line;
        EXPECT_EQ(c.ls, record.fileVersionLS) << c.line;
        EXPECT_EQ(c.high, record.writeTimeHigh) << c.line;
        EXPECT_EQ(c.low, record.writeTimeLow) << c.line;
        EXPECT_EQ(c.line, Bytes(line)) << "the line itself must stay as it was";
    }
}

// Leading white space is skipped, one sign is accepted, and digits count up to the first other
// character; no digits give 0. Overflow wraps instead of stopping at a limit: 4294967297 is 2^32 +
// 1 and gives 1, and -4294967295 gives 1 as well.
TEST(ParseDecimal32Test, WorksModulo2To32) {
    // text, value
    struct Case {
        const char* text;
        uint32_t value;
    } cases[] = {
        {"42", 42},
        {"  42", 42},
        {"\t\n\v\f\r 42", 42},
        {"-1", 0xFFFFFFFFu},
        {"4294967295", 0xFFFFFFFFu},
        {"4294967296", 0},
        {"4294967297", 1},
        {"-4294967295", 1},
        {"12abc", 12},
        {"12 34", 12},
        {"", 0},
        {"   ", 0},
        {"abc", 0},
        {"- 5", 0},
        {"+7", 7},
        {"+-7", 0},
        {"--7", 0},
        {"-0", 0},
        {"\x85" "5", 0},
        {"2147483648", 0x80000000u},
        {"-2147483648", 0x80000000u},
        {"99999999999999999999", 1661992959u},
    };
    // The quotes make blank and empty texts visible in a failure message.
    for (const Case& c : cases) EXPECT_EQ(c.value, ParseDecimal32(c.text)) << "'" << c.text << "'";
}

}  // namespace
