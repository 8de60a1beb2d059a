#include "tools/corvel_pack/manifest.h"

#include <gtest/gtest.h>

#include <string>
#include "tests/byte_text.h"

namespace {

// Reads a manifest for Windows-1252; error is its errors as "field: what is wrong", one a line.
bool ReadManifest(const std::string& json, ScriptContents& contents, std::string& error) {
    // This overload takes three arguments and calls the one with five, so it does not call itself.
    // Line and column are dropped here; tests that care about places use Diagnostics instead.
    Manifest manifest;
    std::vector<Diagnostic> diagnostics;
    bool ok = ReadManifest(json, 1252, manifest, diagnostics);
    // Copied whether or not the read succeeded, so after a failure the contents mean nothing to a
    // caller; the tests look at them only after a true result.
    contents = manifest.contents;
    error.clear();
    // Warnings are left out, so a test that expects no errors is not upset by advice. A diagnostic
    // about the document as a whole has no field and is added without the "field: " part, as with
    // "expected an object" for a top-level array.
    for (const Diagnostic& d : diagnostics)
        if (d.error) error += (d.field.empty() ? d.message : d.field + ": " + d.message) + "\n";
    // The reader's own verdict is returned, not one worked out from the error text, so a test can
    // check the two separately.
    return ok;
}

TEST(ManifestTest, EveryFieldReachesTheScript) {
    // One manifest covers every field and both ways to write a backup's version and time. It also
    // reaches the key App twice, by the short root name HKCU and by the long one, and a root in
    // lower case, so that merging has to work on the root meant and not on its spelling.
    const char* manifest = R"({
      "productName": "Demo \u00e5\u20ac\u0081",
      "preUninstallCode": "1",
      "preUninstallProgram": "C:\\pre.exe",
      "sharedFiles": ["C:\\s.dll"],
      "backups": [
        {"backupPath": "C:\\b1", "targetPath": "C:\\t1", "fileVersion": "1.2.65535.0", "writeTime": [7, 4294967295]},
        {"backupPath": "C:\\b2", "targetPath": "C:\\t2", "fileVersionMS": 5, "fileVersionLS": 6,
         "writeTimeHigh": 8, "writeTimeLow": 9}
      ],
      "files": ["C:\\f"],
      "directories": ["C:\\d"],
      "registry": [
        {"key": "HKCU\\Software\\Vendor\\App", "values": ["Path", {"name": "", "delete": 2}]},
        {"key": "hkey_current_user\\Software\\Vendor\\Other", "delete": false},
        {"key": "HKEY_CURRENT_USER\\Software\\Vendor\\App", "values": [{"name": "Late", "delete": false}]},
        {"key": "HKCU\\SOFTWARE", "delete": 7},
        {"key": "HKLM", "values": ["RootValue"]},
        {"key": "HKU\\.DEFAULT\\X"}
      ]
    })";
    ScriptContents want;
    // Three characters become three bytes of code page 1252: U+00E5 is E5, U+20AC is 80, and
    // U+0081 stands for the raw byte 81.
    want.productName = "Demo \xE5\x80\x81";
    want.preUninstallCode = "1";
    want.preUninstallProgram = "C:\\pre.exe";
    want.sharedFiles = {"C:\\s.dll"};
    // Version parts are packed in pairs, the first of each pair shifted up 16 bits: 1 and 2 give
    // 0x00010002, 65535 and 0 give 0xFFFF0000. The largest 32-bit number, 4294967295, must come
    // through whole as the low half of the time.
    want.backups = {BackupRecordEntry{"C:\\b1", "C:\\t1", 0x00010002, 0xFFFF0000, 7, 0xFFFFFFFF},
                    BackupRecordEntry{"C:\\b2", "C:\\t2", 5, 6, 8, 9}};
    want.files = {"C:\\f"};
    want.directories = {"C:\\d"};
    // Keys that share a path merge, in the order first named; keys only passed through get flag 0;
    // naming a key again adds its values and keeps its flag; names match ignoring case, as the
    // registry's do, and keep the spelling first given.
    RegistryKeyEntry app{1, "App", {{"Path", 1}, {"", 2}, {"Late", 0}}, {}};
    // The flag is 0 because the manifest says false; without "delete" it would be 1, as for X
    // under .DEFAULT.
    RegistryKeyEntry other{0, "Other", {}, {}};
    // App stays ahead of Other although a later entry returns to App: the added value Late joins
    // the existing key and does not move it.
    RegistryKeyEntry vendor{0, "Vendor", {}, {app, other}};
    // Software is first only passed through, with flag 0, and then named as SOFTWARE with 7. A
    // flag from passing through does not count as given, so 7 replaces it without the error about
    // differing flags, and the subtree already built under the key stays.
    want.roots[kCurrentUser].subkeys = {RegistryKeyEntry{7, "Software", {}, {vendor}}};
    want.roots[kLocalMachine].values = {{"RootValue", 1}};
    want.roots[kUsers].subkeys = {RegistryKeyEntry{0, ".DEFAULT", {}, {RegistryKeyEntry{1, "X", {}, {}}}}};

    ScriptContents got;
    std::string error;
    ASSERT_TRUE(ReadManifest(manifest, got, error)) << error;
    // Equal bytes mean equal names, flags, numbers and order at once, including the nesting of the
    // registry tree.
    EXPECT_EQ(ComposeScript(want), ComposeScript(got));
}

TEST(ManifestTest, OnlyTheProductNameIsRequired) {
    ScriptContents got;
    std::string error;
    ASSERT_TRUE(ReadManifest(R"({"productName": "P"})", got, error)) << error;
    // An empty manifest still yields the full frame: a header line with two NUL separators, all
    // five section headers, then 32 zero bytes for a registry without entries.
    EXPECT_EQ(Raw("P\0\0\r\nShared:\r\nBackups:\r\nFiles:\r\nDirectories:\r\nRegistry:\r\n") + std::string(32, '\0'),
              ComposeScript(got));
}

TEST(ManifestTest, BadManifestNamesTheField) {
    // manifest body (inside the object, after a valid productName unless it gives its own), error
    struct Case {
        // Most cases hold a single mistake. Where a comment speaks of the first eight bytes, the
        // decoded path "C:\Program Files\a" is 18 bytes long, so the NUL or CR after it has offset
        // 18 and falls in the third eight-byte word, which a check of the first word alone would
        // pass over.
        std::string json, error;
    } cases[] = {
        {R"({})", "productName: missing"},
        {R"([1])", "expected an object"},
        {R"({"productName": 5})", "productName: expected a string"},
        {R"({"productName": "P", "file": []})", "file: unknown field"},
        {R"({"productName": "P", "files": ["C:\\a", "C:\\b", "C:\\c", 4]})", "files[3]: expected a string"},
        {R"({"productName": "P", "files": "C:\\a"})", "files: expected an array of strings"},
        {R"({"productName": "P", "directories": ["C:\\\u0100"]})",
         "directories[0]: character U+0100 '\xc4\x80' has no byte in code page 1252 (give a raw byte as "
         "\\u0080-\\u009f or \\udc80-\\udcff)"},
        {R"({"productName": "P\u0000"})", "productName: contains a NUL byte, which separates the header line's fields"},
        {R"({"productName": "P", "files": ["C:\\a\u0000b"]})",
         "files[0]: contains a NUL byte, which would end the line for the uninstaller"},
        {R"({"productName": "P", "sharedFiles": ["a\r\nb"]})",
         "sharedFiles[0]: contains CR LF, which would end the line"},
        // Long lines are looked at eight bytes at a time: what stands past the first eight.
        {R"({"productName": "P", "files": ["C:\\Program Files\\a\u0000b and more"]})",
         "files[0]: contains a NUL byte, which would end the line for the uninstaller"},
        {R"({"productName": "P", "directories": ["C:\\Program Files\\a\r\nb and more"]})",
         "directories[0]: contains CR LF, which would end the line"},
        {R"({"productName": "P", "files": ["C:\\Program Files\\${UNDEFINED}\\a"]})",
         "files[0]: ${UNDEFINED} has no value (give --define UNDEFINED=VALUE)"},
        {R"({"productName": "P", "preUninstallProgram": "C:\\Shared:"})",
         "preUninstallProgram: ends with \"Shared:\", which the uninstaller would take for a section header"},
        {R"({"productName": "P", "files": ["x Directories:"]})",
         "files[0]: ends with \"Directories:\", which the uninstaller would take for a section header"},
        {R"({"productName": "P", "backups": [{"backupPath": "a\tb", "targetPath": "t", "fileVersion": "1.2.3.4",
             "writeTime": [1, 2]}]})",
         "backups[0].backupPath: contains a TAB, which separates the record's fields"},
        {R"({"productName": "P", "backups": [{"backupPath": "b", "targetPath": "t", "writeTime": [1, 2]}]})",
         "backups[0]: missing fileVersion"},
        {R"({"productName": "P", "backups": [{"backupPath": "b", "targetPath": "t", "fileVersion": "1.2.3"}]})",
         "backups[0].fileVersion: expected four numbers from 0 to 65535 separated by dots, such as "
         "\"1.2.3.4\""},
        {R"({"productName": "P", "backups": [{"backupPath": "b", "targetPath": "t", "fileVersion": "1.2.3.65536",
             "writeTime": [1, 2]}]})",
         "backups[0].fileVersion: expected four numbers from 0 to 65535 separated by dots, such as "
         "\"1.2.3.4\""},
        {R"({"productName": "P", "backups": [{"backupPath": "b", "targetPath": "t", "fileVersion": "1.2.3.4",
             "writeTime": [1, 4294967296]}]})",
         "backups[0].writeTime[1]: expected a whole number from 0 to 4294967295"},
        {R"({"productName": "P", "backups": [{"backupPath": "b", "targetPath": "t", "fileVersion": "1.2.3.4",
             "writeTimeHigh": -1, "writeTimeLow": 0}]})",
         "backups[0].writeTimeHigh: expected a whole number from 0 to 4294967295"},
        {R"({"productName": "P", "backups": [{"backupPath": "b", "targetPath": "t", "fileVersion": "1.2.3.4",
             "writeTimeHigh": 1}]})",
         "backups[0]: missing writeTimeLow"},
        {R"({"productName": "P", "registry": [{"key": "HKEY_CURRENT_USERS\\X"}]})",
         "registry[0].key: must begin with HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE or "
         "HKEY_USERS (or HKCR, HKCU, HKLM, HKU)"},
        {R"({"productName": "P", "registry": [{"key": "HKCU\\A\\\\B"}]})",
         "registry[0].key: empty key name between backslashes"},
        {R"({"productName": "P", "registry": [{"key": "HKCU\\A\\"}]})",
         "registry[0].key: empty key name between backslashes"},
        {R"({"productName": "P", "registry": [{"key": "HKCU", "delete": true}]})",
         "registry[0].delete: a root key cannot be deleted"},
        {R"({"productName": "P", "registry": [{"key": "HKCU\\A", "delete": "yes"}]})",
         "registry[0].delete: expected true, false or a whole number"},
        {R"({"productName": "P", "registry": [{"key": "HKCU\\A"}, {"key": "HKCU\\A", "delete": 0}]})",
         "registry[1].delete: differs from the delete flag that registry[0] gives the same key"},
        {R"({"productName": "P", "registry": [{"key": "HKCU\\A", "values": [{"delete": 1}]}]})",
         "registry[0].values[0]: missing name"},
        {R"({"productName": "P", "registry": [{"key": "HKCU\\A", "values": ["a\u0000b"]}]})",
         "registry[0].values[0]: contains a NUL byte, which would end the name"},
    };
    for (const Case& c : cases) {
        ScriptContents contents;
        std::string error;
        EXPECT_FALSE(ReadManifest(c.json, contents, error)) << c.json;
        // Reading goes on after a mistake, so the expected line may be one of several; the version
        // "1.2.3" case, for one, also lacks its write time. The added newline makes the message
        // match to its very end, so a longer one that merely starts the same way fails.
        EXPECT_NE(std::string::npos, error.find(c.error + "\n")) << c.json << "\n" << error;
    }
}

// Every diagnostic of a manifest as the tool prints it, one a line.
std::string Diagnostics(const std::string& json, unsigned codePage = 1252) {
    // The code page is a parameter because text is checked as the bytes it will become: which
    // bytes are letters, and so which names are alike, depends on it.
    Manifest manifest;
    std::vector<Diagnostic> diagnostics;
    // The result is ignored on purpose: a manifest that reads well can still have warnings, and
    // these tests judge the printed lines alone.
    ReadManifest(json, codePage, manifest, diagnostics);
    std::string out;
    for (const Diagnostic& d : diagnostics) out += FormatDiagnostic("m.json", d) + "\n";
    return out;
}

TEST(ManifestTest, EveryMistakeIsReportedAtItsPlaceInOneRun) {
    const char* manifest = "{\n"
                           "  \"productName\": \"P\",\n"
                           "  \"files\": [\"C:\\\\a\", 3],\n"
                           "  \"backups\": [{\"backupPath\": \"C:\\\\b\", \"targetPath\": \"C:\\\\t\",\n"
                           "               \"fileVersion\": \"1.2.3.4\", \"writeTime\": [1, -2]}],\n"
                           "  \"files\": [],\n"
                           "  \"colour\": \"red\"\n"
                           "}\n";
    // The complete output is compared, which pins the order as that of the text and shows that one
    // mistake neither hides nor causes another. The second "files" is reported at its own key and
    // points back to the first.
    EXPECT_EQ("m.json:3:22: error: files[1]: expected a string\n"
              "m.json:5:59: error: backups[0].writeTime[1]: expected a whole number from 0 to 4294967295\n"
              "m.json:6:3: error: duplicate key \"files\"; it first stands at line 3, column 3\n"
              "m.json:7:3: error: colour: unknown field\n",
              Diagnostics(manifest));
}

// Unlike mistakes of content, a syntax error ends the reading, so one line is all that comes out.
// In the nesting check the brackets begin at column 27, which puts the 200th at 27 + 199 = 226:
// the outer object and 199 arrays are taken, and the other 99,800 brackets are never entered.
TEST(ManifestTest, SyntaxErrorsSayWhereAndWhatInPlainWords) {
    struct Case {
        // Columns count from 1, and an error at the end of the text stands one past the last
        // character: the first case is 16 characters long and is reported at 17. A leading byte
        // order mark takes no column, so the array after it is at column 1.
        const char *json, *diagnostic;
    } cases[] = {
        {"{\"productName\": ", "m.json:1:17: error: expected a value, found the end of the text"},
        {"{\"productName\": \"P\",}", "m.json:1:21: error: expected a key in quotes, found '}'"},
        {"{\"productName\": \"P\"\n \"files\": []}", "m.json:2:2: error: expected ',' or '}' in the object, found '\"'"},
        {"{\"productName\": \"a\xC3\"}", "m.json:1:19: error: the text is not valid UTF-8 here"},
        {"{\"productName\": \"\\udc41\"}",
         "m.json:1:18: error: a low surrogate escape without a high one (only \\udc80 to \\udcff stand alone, for the raw "
         "bytes 0x80 to 0xFF)"},
        {"{\"productName\": 01}", "m.json:1:18: error: a number may not have a leading zero"},
        {"{\"productName\": -x}", "m.json:1:17: error: expected a value, found '-'"},
        {"{\"productName\": \"P\"} x", "m.json:1:22: error: unexpected text after the end of the document"},
        {"\xEF\xBB\xBF[1]", "m.json:1:1: error: expected an object"},
    };
    for (const Case& c : cases) EXPECT_EQ(std::string(c.diagnostic) + "\n", Diagnostics(c.json)) << c.json;
    // Brackets deep enough to exhaust the stack: the reader stops at its nesting limit, here the 200th bracket.
    EXPECT_EQ("m.json:1:226: error: arrays and objects nest too deep\n",
              Diagnostics("{\"productName\": \"P\", \"x\": " + std::string(100000, '[')));
}

TEST(ManifestTest, KeysDeeperThanTheRegistryAllowsAreRefused) {
    // Tries the last depth allowed and the first one refused; the root is not counted among the
    // names.
    for (int depth : {512, 513}) {
        std::string path = "HKCU";
        // Four backslashes in the source are two in the JSON and one in the key path, so each
        // round adds exactly one level named K.
        for (int i = 0; i < depth; ++i) path += "\\\\K";
        ScriptContents contents;
        std::string error;
        EXPECT_EQ(depth == 512, ReadManifest(R"({"productName": "P", "registry": [{"key": ")" + path + "\"}]}", contents, error))
            << depth << ": " << error;
    }
}

// What the command line's defines give: the diagnostics as the tool prints them, and the files.
struct DefinedRead {
    std::string diagnostics;
    Manifest manifest;
};
DefinedRead ReadWithDefines(const std::string& json, std::initializer_list<const char*> defines) {
    PlaceholderValues values;
    values.systemNames = false;
    std::string problem;
    for (const char* define : defines) EXPECT_TRUE(AddDefine(values, define, problem)) << problem;
    DefinedRead read;
    std::vector<Diagnostic> diagnostics;
    ReadManifest(json, 0, values, read.manifest, diagnostics);
    for (const Diagnostic& d : diagnostics) read.diagnostics += FormatDiagnostic("m.json", d) + "\n";
    return read;
}

TEST(ManifestTest, DefinesAreTextInTheManifestsCodePage) {
    // code page, define (UTF-8, as Linux and the wide command line of Windows give it), files[0] as bytes
    struct Case {
        unsigned codePage;
        const char* define;
        const char* file;
    } cases[] = {
        {1252, "APP=C:\\Program Files\\Caf\xC3\xA9 Logger", "C:\\Program Files\\Caf\xE9 Logger\\x"},
        {1251, "APP=C:\\\xD0\x96", "C:\\\xC6\\x"},               // U+0416 in the Cyrillic code page
        {932, "APP=C:\\\xE3\x82\xA2", "C:\\\x83\x41\\x"},       // katakana A: a lead byte and 'A'
    };
    for (const Case& c : cases) {
        DefinedRead read = ReadWithDefines(
            "{\"codePage\": " + std::to_string(c.codePage) + R"(, "productName": "P", "files": ["${APP}\\x"]})", {c.define});
        EXPECT_EQ("", read.diagnostics) << c.codePage;
        ASSERT_EQ(1u, read.manifest.contents.files.size());
        EXPECT_EQ(c.file, read.manifest.contents.files[0]) << c.codePage;
    }
    // A value that the code page cannot hold is refused by its name, once.
    DefinedRead refused = ReadWithDefines(R"({"codePage": 932, "productName": "P",
        "files": ["${APP}\\a", "${APP}\\b"]})", {"APP=C:\\Caf\xC3\xA9"});
    EXPECT_EQ("m.json:2:19: error: files[0]: ${APP}: the value of --define APP holds U+00E9 '\xC3\xA9', which has no byte "
              "in code page 932; used 2 times, first here\n",
              refused.diagnostics);
    PlaceholderValues values;
    std::string problem;
    EXPECT_FALSE(AddDefine(values, "APP=C:\\Caf\xE9", problem));  // Latin-1 bytes, not UTF-8
    EXPECT_EQ("APP: the value is not UTF-8 text", problem);
}

TEST(ManifestTest, AMissingNameIsOneErrorAndItsLinesWarnOfNothingElse) {
    DefinedRead read = ReadWithDefines(R"({"productName": "P",
        "files": ["${APP}\\a.txt", "${APP}\\b.txt", "${DATA}\\c.txt", "relative.txt"],
        "directories": ["${APP}\\sub", "${APP}", "${DATA}"],
        "registry": [{"key": "HKLM\\Software\\${APP}"}]})", {"USED=C:\\U", "SPARE=1", "OTHER=2"});
    EXPECT_EQ("m.json:2:19: error: files[0]: ${APP} has no value (give --define APP=VALUE); used 5 times, first here\n"
              "m.json:2:53: error: files[2]: ${DATA} has no value (give --define DATA=VALUE); used 2 times, first here\n"
              "m.json:2:71: warning: files[3]: \"relative.txt\" is not a full path such as C:\\Dir\\Name; the uninstaller "
              "takes it relative to its current directory, which is wherever it was started from\n",
              read.diagnostics);
    // Defines that no placeholder takes are named, for a note.
    EXPECT_EQ((std::vector<std::string>{"OTHER", "SPARE", "USED"}), read.manifest.unusedDefines);
}

// A warning marks input that can be packed but will not work as its writer probably expects. The
// closing checks give near misses that must draw none: a subdirectory listed before its parent, a
// system key with "delete" false, and double-byte characters whose second bytes, 41 and 61, would
// be A and a if folded byte by byte.
TEST(ManifestTest, WarnsWhereTheUninstallerWillNotDoAsMeant) {
    const std::string longPath = "C:\\\\" + std::string(300, 'x');
    // manifest body after "productName", then the warning (field and the start of what it says)
    struct Case {
        // The body is placed in an object that already has its productName. Values quoted in a
        // warning are shown with their backslashes doubled, as in the manifest, while sample paths
        // such as C:\Dir\Name are not; the expected strings have to follow both habits.
        std::string body, warning;
    } cases[] = {
        {R"("files": ["C:\\A\\b.txt", "c:\\a\\B.TXT"])", "files[1]: \"c:\\\\a\\\\B.TXT\" is listed already as files[0]"},
        // Every letter, in each place of the eight-byte words that long lines are hashed in.
        {R"("files": ["C:\\abcdefghijklmnopqrstuvwxyz\\zyxwvutsrqponmlkjihgfedcba", "C:\\ABCDEFGHIJKLMNOPQRSTUVWXYZ\\ZYXWVUTSRQPONMLKJIHGFEDCBA"])",
         "files[1]: \"C:\\\\ABCDEFGHIJKLMNOPQRSTUVWXYZ\\\\ZYXWVUTSRQPONMLKJIHGFEDCBA\" is listed already as files[0]"},
        {R"("sharedFiles": ["C:\\s.dll", "C:\\S.DLL"])", "sharedFiles[1]: \"C:\\\\S.DLL\" is the same shared file as sharedFiles[0]"},
        {R"("files": [")" + longPath + R"("])", "files[0]: is 303 bytes long; Windows' file calls take at most 259 bytes"},
        {R"("files": ["data\\f.txt"])", "files[0]: \"data\\\\f.txt\" is not a full path such as C:\\Dir\\Name; the uninstaller takes it relative to its current directory"},
        {R"("preUninstallCode": "1", "preUninstallProgram": "ask.exe")", "preUninstallProgram: \"ask.exe\" is not a full path such as C:\\Dir\\Name; the uninstaller starts it as written"},
        {R"("directories": ["Product"])", "directories[0]: \"Product\" is not a full path such as C:\\Dir\\Name; the uninstaller removes directories with C:\\ as its current directory"},
        {R"("files": ["C:/Product/f.txt"])", "files[0]: \"C:/Product/f.txt\" separates with '/'"},
        {R"("directories": ["C:\\WINDOWS"])", "directories[0]: \"C:\\\\WINDOWS\" is the Windows directory, a system location"},
        {R"("directories": ["D:\\"])", "directories[0]: \"D:\\\\\" is a drive root, a system location"},
        {R"("directories": ["C:\\Program Files\\Common Files\\"])", "directories[0]: \"C:\\\\Program Files\\\\Common Files\\\\\" is the common files root"},
        {R"("directories": ["C:/P", "C:\\p\\sub"])", "directories[0]: \"C:/P\" is listed before its subdirectory directories[1]"},
        {R"("registry": [{"key": "HKLM\\Software"}])", "registry[0].delete: \"HKEY_LOCAL_MACHINE\\\\Software\" is a system key and is flagged for deletion"},
        {R"("registry": [{"key": "HKCU\\Software\\P", "values": ["v"]}, {"key": "hkcu\\software\\p", "values": ["V"]}])",
         "registry[1].values[0]: value \"V\" of \"HKEY_CURRENT_USER\\\\software\\\\p\" is listed already as registry[0].values[0]"},
        {R"("sharedFiles": ["ab"])", "sharedFiles[0]: \"ab\" is shorter than 3 bytes; the uninstaller passes over it: no use count is changed and no file is removed"},
        {R"("backups": [{"backupPath": "C:\\b1", "targetPath": "C:\\t", "fileVersion": "1.0.0.0", "writeTime": [1, 2]},
                        {"backupPath": "C:\\b2", "targetPath": "C:\\T", "fileVersion": "1.0.0.0", "writeTime": [1, 2]}])",
         "backups[1].targetPath: \"C:\\\\T\" is the target of backups[0] too"},
    };
    for (const Case& c : cases) {
        std::string out = Diagnostics(R"({"productName": "P", )" + c.body + "}");
        // Only the start of the warning has to match, and other warnings may stand beside it,
        // since a path such as "C:/P" can be questioned for more than one reason. The severity is
        // part of the search, so the same words given as an error would not do.
        EXPECT_NE(std::string::npos, out.find(": warning: " + c.warning)) << c.body << "\n" << out;
        // Keeps a warning from turning into a refusal: each of these manifests must remain usable.
        EXPECT_EQ(std::string::npos, out.find(": error: ")) << out;
    }
    // Two ways a product name spoils the mutex named after it: a backslash, which decodes here to
    // A\B and which Windows reserves in such names for the namespace prefix, and sheer length.
    for (std::string name : {std::string("A\\\\B"), std::string(250, 'n')}) {
        std::string out = Diagnostics(R"({"productName": ")" + name + "\"}");
        // The text searched for is the part both messages share, from the middle of the sentence,
        // so each may open with its own reason.
        EXPECT_NE(std::string::npos, out.find(" for the name of the single-instance mutex; the uninstaller then cannot keep"))
            << out;
    }
    // What is meant stays quiet.
    EXPECT_EQ("", Diagnostics(R"({"productName": "P", "files": ["C:\\P\\a"], "directories": ["C:\\P\\sub", "C:\\P"],
        "registry": [{"key": "HKLM\\Software", "delete": false, "values": ["v"]}]})"));
    // ア and ヂ are 83 41 and 83 61 in code page 932: two files, two values, no letter case between them.
    EXPECT_EQ("", Diagnostics(R"({"productName": "P", "files": ["C:\\P\\ア", "C:\\P\\ヂ"],
        "registry": [{"key": "HKLM\\Software\\P", "values": ["ア", "ヂ"]}]})", 932));
}

}  // namespace

