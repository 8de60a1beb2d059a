/*
 * Checks what DescribeScript makes of an uninstall script: a readable text, warnings about entries
 * that will not work as meant, and errors for bytes that the uninstaller refuses. Scripts come
 * from ComposeScript or are joined by hand from a header line, the section headers and the
 * registry bytes. Two tests compare the report with a second source instead of fixed strings: the
 * uninstaller's own SplitSections and ByteString::ReadLine, and DescribeComposedScript, which
 * works from the contents without the bytes.
 */
#include "tools/corvel_pack/script_report.h"

#include <gtest/gtest.h>

#include <string>

#include "core/byte_string.h"
#include "info/sections.h"
#include "tools/corvel_pack/ansi_text.h"
#include "tools/writer/payload_writer.h"
#include "tests/byte_text.h"

namespace {

// Ends each item with a newline, also the last, so an empty result proves that the list is empty,
// and a search for a message plus newline cannot match one that goes on after it.
std::string Joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += item + "\n";
    return text;
}

const std::string kHeaders = "Shared:\r\nBackups:\r\nFiles:\r\nDirectories:\r\nRegistry:\r\n";
// Four empty root trees: each is a 4-byte ValueCount and a 4-byte SubkeyCount, both 0, so 4 * 8 =
// 32 bytes. The parentheses matter, as braces would make a string of the two characters 32 and 0.
const std::string kEmptyTrees(32, '\0');

TEST(ScriptReportTest, DescribesEachSectionReadably) {
    ScriptContents contents;
    // The header line holds its three fields with a NUL between them: 4 + 1 + 1 + 1 + 10 = 17
    // bytes, its CR LF not counted.
    contents.productName = "Demo";
    contents.preUninstallCode = "1";
    contents.preUninstallProgram = "C:\\pre.exe";
    contents.sharedFiles = {"C:\\s.dll"};
    // Each version number carries two 16-bit parts, high half first: 0x00010002 and 0x00030004
    // read as 1.2.3.4.
    contents.backups = {BackupRecordEntry{"C:\\b", "C:\\t", 0x00010002, 0x00030004, 5, 6}};
    // The bytes E5 and 80 are a-ring and the euro sign in Windows-1252; the report must hold them
    // as UTF-8, C3 A5 and E2 82 AC.
    contents.files = {"C:\\\xE5\x80.txt"};
    contents.directories = {"C:\\d"};
    // The 83 registry bytes are 32 for the counts of the four roots, 4 + 9 + 8 = 21 for Software
    // (flag, name with NUL, counts), 4 + 4 + 8 = 16 for App, and 9 + 5 = 14 for its two values,
    // each a name with NUL and a 4-byte flag.
    contents.roots[kCurrentUser].subkeys = {
        RegistryKeyEntry{0, "Software", {}, {RegistryKeyEntry{1, "App", {{"Path", 1}, {"", 0}}, {}}}}};
    ScriptReport report;
    DescribeScript(ComposeScript(contents), report);
    EXPECT_EQ("header line (17 bytes):\n"
              "  productName \"Demo\"\n"
              "  preUninstallCode \"1\"\n"
              "  preUninstallProgram \"C:\\\\pre.exe\"\n"
              "  the uninstaller runs \"C:\\\\pre.exe\" first; its exit code 0 stops the uninstallation\n"
              "sharedFiles (1 line):\n"
              "  [0] \"C:\\\\s.dll\"\n"
              "backups (1 line):\n"
              "  [0] backupPath \"C:\\\\b\" targetPath \"C:\\\\t\" fileVersion \"1.2.3.4\" writeTime [5, 6]\n"
              "files (1 line):\n"
              "  [0] \"C:\\\\\xC3\xA5\xE2\x82\xAC.txt\"\n"
              "directories (1 line):\n"
              "  [0] \"C:\\\\d\"\n"
              "registry (83 bytes):\n"
              "  HKEY_CLASSES_ROOT\n"
              "  HKEY_CURRENT_USER\n"
              "    key \"Software\" flag 0 (kept)\n"
              "      key \"App\" flag 1 (deleted once empty)\n"
              "        value \"Path\" flag 1 (deleted)\n"
              "        value \"\" flag 0 (left alone)\n"
              "  HKEY_LOCAL_MACHINE\n"
              "  HKEY_USERS\n",
              report.text);
    EXPECT_EQ("", Joined(report.warnings));
    EXPECT_EQ("", Joined(report.errors));
}

TEST(ScriptReportTest, WarnsAboutWhatWillNotWorkAsIntended) {
    // script, one warning that the report must give
    struct Case {
        // Literals are split after \0 because digits that follow would join the escape: \0100 is
        // octal 010 and then a 0. Raw is needed where a script holds a NUL, since converting a
        // plain literal to std::string stops there. In the registry case the first root reads as
        // ValueCount 1, name V, delete flag 2, SubkeyCount 0; the 24 zero bytes are the other
        // three roots.
        std::string script, warning;
    } cases[] = {
        {Raw("P\0" "100\0" "C:\\pre.exe\r\n") + kHeaders + kEmptyTrees,
         "header: preUninstallProgram \"C:\\\\pre.exe\" is never run, because preUninstallCode is \"100\""},
        {Raw("P\0" "2\0" "\r\n") + kHeaders + kEmptyTrees,
         "header: preUninstallCode \"2\" asks for a pre-uninstall program, but preUninstallProgram is empty"},
        {Raw("P\0" "1\0" "C:\\a\0" "x\r\n") + kHeaders + kEmptyTrees,
         "header: the bytes after the header line's third NUL are ignored"},
        {"P\r\nShared:\r\n\r\nBackups:\r\nFiles:\r\nDirectories:\r\nRegistry:\r\n" + kEmptyTrees,
         "sharedFiles[0]: \"\" is shorter than 3 bytes; the uninstaller passes over it: no use count is changed and no file is removed"},
        {"P\r\nShared:\r\nBackups:\r\nab\r\nFiles:\r\nDirectories:\r\nRegistry:\r\n" + kEmptyTrees,
         "backups[0]: \"ab\" is shorter than 3 bytes; the uninstaller passes over it"},
        {"P\r\nShared:\r\nBackups:\r\nC:\\b\tC:\\t\t1\r\nFiles:\r\nDirectories:\r\nRegistry:\r\n" + kEmptyTrees,
         "backups[0]: holds 2 TABs, not 5; the missing fields read as the rest of the line"},
        {"P\r\nShared:\r\nBackups:\r\nC:\\b\tC:\\t\t1\t2\t3\t4x\r\nFiles:\r\nDirectories:\r\nRegistry:\r\n" + kEmptyTrees,
         "backups[0]: writeTimeLow \"4x\" is not a plain decimal number; the uninstaller reads it as 4"},
        {"P\r\nShared:\r\nBackups:\r\nFiles:\r\nC:\\a\r\nab\r\nDirectories:\r\nRegistry:\r\n" + kEmptyTrees,
         "files[1]: \"ab\" is shorter than 3 bytes; the uninstaller passes over it"},
        {Raw("P\r\nShared:\r\nBackups:\r\nFiles:\r\nC:\\a\0b\r\nDirectories:\r\nRegistry:\r\n") + kEmptyTrees,
         "files[0]: holds a NUL; the uninstaller reads only \"C:\\\\a\""},
        {"P\r\n" + std::string("Shared:\r\nBackups:\r\nFiles:\r\nDirectories:\r\nC:\\App\\\r\nC:\\x\r\nc:\\app\\Data\r\n"
                               "Registry:\r\n") + kEmptyTrees,
         "directories[0]: \"C:\\\\App\\\\\" is listed before its subdirectory directories[2] \"c:\\\\app\\\\Data\"; "
         "directories are removed in list order, so it will not be empty and stays"},
        {"P\r\n" + kHeaders + Raw("\0\0\0\1" "V\0" "\0\0\0\2" "\0\0\0\0") + std::string(24, '\0'),
         "registry: HKEY_CLASSES_ROOT value \"V\": delete flag 2 is not 1, so the value is left alone"},
        {"P\r\n" + kHeaders + kEmptyTrees + "xyz", "registry: 3 bytes after the fourth root tree are never read"},
    };
    for (const Case& c : cases) {
        ScriptReport report;
        DescribeScript(c.script, report);
        EXPECT_NE(std::string::npos, Joined(report.warnings).find(c.warning + "\n"))
            << "want: " << c.warning << "\ngot:\n" << Joined(report.warnings);
        EXPECT_EQ("", Joined(report.errors)) << c.warning;
    }

    // A parent listed after its child, and a sibling that only shares a prefix, are in order.
    ScriptReport report;
    // C:\A is a plain string prefix of C:\AB and stands before it, so a check that did not look
    // for the backslash after the parent's name would warn here.
    DescribeScript("P\r\nShared:\r\nBackups:\r\nFiles:\r\nDirectories:\r\nC:\\A\\B\r\nC:\\A\r\nC:\\AB\r\nRegistry:\r\n" +
                       kEmptyTrees,
                   report);
    EXPECT_EQ("", Joined(report.warnings));
}

// Each script breaks one rule, and the whole error list is compared, so a second error caused by
// the same damage would fail the case.
TEST(ScriptReportTest, NamesWhatTheUninstallerRefuses) {
    const std::string corrupt = ": the uninstaller reports \"Uninstallation information corrupt. Aborting.\"";
    // script, the one error that the report must give
    struct Case {
        // Offsets count from the first registry byte. With 31 zero bytes the fourth root starts at
        // 24, so its SubkeyCount at 28 finds 3 bytes of 4. In the two name cases the ValueCount,
        // SubkeyCount and key flag take 12 bytes, which puts the name at offset 12. 0x7FFFFFFF,
        // read high byte first, is 2147483647.
        std::string script, error;
    } cases[] = {
        {"P\r\nShared:\r\nBackups:\r\nDirectories:\r\nRegistry:\r\n" + kEmptyTrees,
         "section header \"Files:\" CR LF is missing" + corrupt},
        {"P\r\nShared:\r\nFiles:\r\nBackups:\r\nDirectories:\r\nRegistry:\r\n" + kEmptyTrees,
         "section header \"Files:\" stands before \"Backups:\"" + corrupt},
        {"P\r\nShared:\r\nBackups:\r\nShared:\r\nFiles:\r\nDirectories:\r\nRegistry:\r\n" + kEmptyTrees,
         "a section header stands twice before the registry section" + corrupt},
        {"P\r\n" + kHeaders + std::string(31, '\0'),
         "registry tree is not well formed: the SubkeyCount at offset 28 needs 4 bytes, 3 are left" + corrupt},
        {"P\r\n" + kHeaders + Raw("\0\0\0\0" "\0\0\0\1" "\0\0\0\1" "A") + std::string(20, 'B'),
         "registry tree is not well formed: the name at offset 12 has no NUL" + corrupt},
        {"P\r\n" + kHeaders + Raw("\0\0\0\0" "\0\0\0\1" "\0\0\0\1" "\0") + std::string(32, '\0'),
         "registry tree is not well formed: the key name at offset 12 is empty, which would open its parent key "
         "itself" + corrupt},
        {"P\r\n" + kHeaders + Raw("\x7F\xFF\xFF\xFF") + std::string(28, '\0'),
         "registry tree is not well formed: the ValueCount 2147483647 at offset 0 announces more entries than the 28 "
         "bytes after it can hold" + corrupt},
    };
    for (const Case& c : cases) {
        ScriptReport report;
        DescribeScript(c.script, report);
        EXPECT_EQ(c.error + "\n", Joined(report.errors));
    }

    // 513 nested keys: every byte is there, but the uninstaller's depth limit refuses it.
    RegistryRootEntries roots[kRootCount];
    RegistryKeyEntry key{1, "K", {}, {}};
    // Builds from the innermost key outwards: each pass copies the tree so far into a new parent,
    // and 1 key plus 512 passes gives 513 levels, one more than the limit.
    for (int i = 1; i < 513; ++i) key = RegistryKeyEntry{1, "K", {}, {key}};
    roots[kUsers].subkeys = {key};
    ScriptReport report;
    DescribeScript("P\r\n" + kHeaders + ComposeRegistryTree(roots), report);
    EXPECT_EQ("registry tree is not well formed: keys nest deeper than the registry's 512 levels" + corrupt + "\n",
              Joined(report.errors));
}

// The report reads a list's lines on its own; they must be the lines that the uninstaller's
// ByteString::ReadLine gives its stages, NUL cuts included.
TEST(ScriptReportTest, ReadsListLinesAsTheUninstallerDoes) {
    // With CR LF as the only line end, the last list holds three lines: one with a lone CR inside,
    // one that is just CR, and one that is just LF.
    const std::string lists[] = {
        "",
        "C:\\a\r\n",
        "C:\\a\r\nC:\\b\r\n",
        Raw("C:\\a\0tail\r\nC:\\b\r\n"),
        Raw("\0\r\n\r\nab\r\n"),
        "C:\\a\rC:\\b\r\n\r\r\n\n\r\n",
    };
    for (const std::string& list : lists) {
        ScriptReport report;
        report.describeLines = true;
        DescribeScript("P\r\nShared:\r\nBackups:\r\nFiles:\r\n" + list + "Directories:\r\nRegistry:\r\n" + kEmptyTrees,
                       report);
        ByteString script, section, line, whole;
        script.Assign("");
        const std::string bytes = "P\r\nShared:\r\nBackups:\r\nFiles:\r\n" + list + "Directories:\r\nRegistry:\r\n" + kEmptyTrees;
        script.Append(bytes.data(), static_cast<uint32_t>(bytes.size()));
        ScriptSections sections;
        SplitSections(script, sections);
        std::string expected = "files (";
        std::vector<std::string> texts, cuts;
        for (int32_t cursor = 0; sections.fileList.IsValidIndex(cursor);) {
            // ReadLine moves the cursor it is given, so the second read needs its own copy of the
            // line's start.
            int32_t again = cursor;
            sections.fileList.ReadLine(&cursor, line, false);
            // Read with true the line keeps its bytes after a NUL, with false it ends there, so
            // different lengths mean that something was cut off.
            sections.fileList.ReadLine(&again, whole, true);
            std::string text(reinterpret_cast<const char*>(line.Bytes()), line.Length());
            texts.push_back("  [" + std::to_string(texts.size()) + "] " + QuoteAnsi(text, report.codePage) + "\n");
            if (line.Length() != whole.Length())
                cuts.push_back("files[" + std::to_string(texts.size() - 1) + "]: holds a NUL; the uninstaller reads only " +
                               QuoteAnsi(text, report.codePage));
        }
        expected += std::to_string(texts.size()) + (texts.size() == 1 ? " line" : " lines") + "):\n";
        for (const std::string& text : texts) expected += text;
        // The text also holds the other sections, so this is a search; the count in the heading
        // catches surplus lines, which a search for the listed ones alone would miss.
        EXPECT_NE(std::string::npos, report.text.find(expected)) << "want:\n" << expected << "got:\n" << report.text;
        for (const std::string& cut : cuts)
            EXPECT_NE(std::string::npos, Joined(report.warnings).find(cut + "\n")) << cut;
    }
}

// The manifest's checks describe a composed script from its contents; they must say what the
// description of the composed script says, word for word.
TEST(ScriptReportTest, ComposedScriptIsDescribedAsItsBytesAre) {
    ScriptContents plain;
    plain.productName = "P";
    plain.files = {"C:\\a", "ab", "", "C:\\b"};
    ScriptContents all = plain;
    // Code 100 comes with a program that is never run; waiting has the opposite, code 2 without a
    // program, so both header warnings are compared.
    all.preUninstallCode = "100";
    all.preUninstallProgram = "C:\\pre.exe";
    all.sharedFiles = {"C:\\s.dll", "s"};
    all.backups = {BackupRecordEntry{"C:\\b", "C:\\t", 1, 2, 3, 4}, BackupRecordEntry{"ab", "C:\\t2", 0, 0, 0, 0}};
    // A CR or an LF of its own stays in its line; only CR LF ends one.
    all.files = {"C:\\a\r", "\nC:\\b", "C:\\c\rd\ne", "x"};
    all.directories = {"C:\\App", "C:\\x", "c:\\app\\Data", "C:\\App\\"};
    all.roots[kCurrentUser].values = {RegistryValueEntry{"V", 2}};
    all.roots[kLocalMachine].subkeys = {RegistryKeyEntry{1, "Software", {RegistryValueEntry{"W", 0}}, {}}};
    ScriptContents waiting = plain;
    waiting.preUninstallCode = "2";
    for (const ScriptContents* contents : {&plain, &all, &waiting}) {
        for (bool lines : {true, false}) {
            ScriptReport read, given;
            read.describeLines = given.describeLines = lines;
            DescribeScript(ComposeScript(*contents), read);
            DescribeComposedScript(*contents, given);
            // Equal reports only show that the two ways agree; the tests with fixed strings pin
            // the wording itself.
            EXPECT_EQ(read.text, given.text);
            EXPECT_EQ(Joined(read.warnings), Joined(given.warnings));
            EXPECT_EQ(Joined(read.errors), Joined(given.errors));
        }
    }
}

// Nothing at all follows the Registry header here. That is accepted without a warning, whereas 31
// bytes, a section begun but cut short, are an error in the test above.
TEST(ScriptReportTest, EmptyRegistrySectionIsAccepted) {
    ScriptReport report;
    DescribeScript("P\r\n" + kHeaders, report);
    EXPECT_EQ("", Joined(report.errors));
    EXPECT_EQ("", Joined(report.warnings));
}

}  // namespace
