/*
 * Feeds JSON manifests to ReadManifest and checks both outcomes: a filled ScriptContents, or a
 * refusal with one error string that begins "manifest: " and names the field. A good manifest is
 * judged through ComposeScript: the contents read and contents built by hand must give the same
 * bytes, so order, flags and nesting count as well as values. Bad manifests stand in a table of
 * text and expected message. A last test pins the limit on registry key depth from both sides.
 */
#include "tools/corvel_pack/manifest.h"

#include <gtest/gtest.h>

#include <string>
#include "tests/byte_text.h"

namespace {

TEST(ManifestTest, EveryFieldReachesTheScript) {
    // In a raw literal the backslashes reach the JSON reader as they stand, so each pair is one
    // JSON escape and decodes to a single backslash. The two backups give the same kinds of data
    // in both accepted forms: a dotted version with a writeTime pair, and four separate numbers.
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
    // The text ends up as Windows-1252 bytes, not UTF-8: U+00E5 is E5, the euro sign U+20AC is 80,
    // and U+0081, which has no character there, passes through as the raw byte 81.
    want.productName = "Demo \xE5\x80\x81";
    want.preUninstallCode = "1";
    want.preUninstallProgram = "C:\\pre.exe";
    want.sharedFiles = {"C:\\s.dll"};
    // A dotted version packs two parts into each 32-bit number, the earlier one in the high half:
    // 1.2 gives 0x00010002 and 65535.0 gives 0xFFFF0000. The writeTime pair is high half first, as
    // the second record shows with writeTimeHigh 8 before writeTimeLow 9.
    want.backups = {BackupRecordEntry{"C:\\b1", "C:\\t1", 0x00010002, 0xFFFF0000, 7, 0xFFFFFFFF},
                    BackupRecordEntry{"C:\\b2", "C:\\t2", 5, 6, 8, 9}};
    want.files = {"C:\\f"};
    want.directories = {"C:\\d"};
    // Keys that share a path merge, in the order first named; keys only passed through get flag 0;
    // naming a key again adds its values and keeps its flag; names match case-sensitively.
    RegistryKeyEntry app{1, "App", {{"Path", 1}, {"", 2}, {"Late", 0}}, {}};
    // An explicit false gives flag 0, whereas a key named without "delete", such as the first
    // mention of App, gets 1.
    RegistryKeyEntry other{0, "Other", {}, {}};
    RegistryKeyEntry vendor{0, "Vendor", {}, {app, other}};
    // The number 7 is kept as given, not reduced to 1. Software stays at 0 because the manifest
    // only passes through that spelling on the way to deeper keys.
    want.roots[kCurrentUser].subkeys = {RegistryKeyEntry{0, "Software", {}, {vendor}}, RegistryKeyEntry{7, "SOFTWARE", {}, {}}};
    // Values may sit directly on a root, which has no flag of its own; a value given as a bare
    // string gets flag 1.
    want.roots[kLocalMachine].values = {{"RootValue", 1}};
    want.roots[kUsers].subkeys = {RegistryKeyEntry{0, ".DEFAULT", {}, {RegistryKeyEntry{1, "X", {}, {}}}}};

    ScriptContents got;
    std::string error;
    ASSERT_TRUE(ReadManifest(manifest, got, error)) << error;
    // Composing both sides spares a comparison field by field, and a subkey in the wrong order or
    // a wrong flag still shows as differing bytes.
    EXPECT_EQ(ComposeScript(want), ComposeScript(got));
}

TEST(ManifestTest, OnlyTheProductNameIsRequired) {
    ScriptContents got;
    std::string error;
    ASSERT_TRUE(ReadManifest(R"({"productName": "P"})", got, error)) << error;
    // The header line keeps its two NUL separators though both uninstall fields are empty, and
    // every section header is written though its section has no lines. With no registry entries
    // the script ends in 32 zero bytes. The literal holds NULs, at which a std::string built
    // straight from it would stop.
    EXPECT_EQ(Raw("P\0\0\r\nShared:\r\nBackups:\r\nFiles:\r\nDirectories:\r\nRegistry:\r\n") + std::string(32, '\0'),
              ComposeScript(got));
}

TEST(ManifestTest, BadManifestNamesTheField) {
    // manifest body (inside the object, after a valid productName unless it gives its own), error
    struct Case {
        std::string json, error;
    } cases[] = {
        {R"({})", "manifest: productName: missing"},
        {R"([1])", "manifest: (top): expected an object"},
        {R"({"productName": 5})", "manifest: productName: expected a string"},
        {R"({"productName": "P", "file": []})", "manifest: file: unknown field"},
        {R"({"productName": "P", "files": ["C:\\a", "C:\\b", "C:\\c", 4]})", "manifest: files[3]: expected a string"},
        {R"({"productName": "P", "files": "C:\\a"})", "manifest: files: expected an array of strings"},
        {R"({"productName": "P", "directories": ["C:\\\u0100"]})",
         "manifest: directories[0]: character U+0100 has no Windows-1252 byte (give bytes 0x80-0x9F as "
         "\\u0080-\\u009f)"},
        {R"({"productName": "P\u0000"})", "manifest: productName: contains a NUL byte, which separates the header line's fields"},
        {R"({"productName": "P", "files": ["C:\\a\u0000b"]})",
         "manifest: files[0]: contains a NUL byte, which would end the line for the uninstaller"},
        {R"({"productName": "P", "sharedFiles": ["a\r\nb"]})",
         "manifest: sharedFiles[0]: contains CR LF, which would end the line"},
        {R"({"productName": "P", "preUninstallProgram": "C:\\Shared:"})",
         "manifest: preUninstallProgram: ends with \"Shared:\", which the uninstaller would take for a section header"},
        {R"({"productName": "P", "files": ["x Directories:"]})",
         "manifest: files[0]: ends with \"Directories:\", which the uninstaller would take for a section header"},
        {R"({"productName": "P", "backups": [{"backupPath": "a\tb", "targetPath": "t", "fileVersion": "1.2.3.4",
             "writeTime": [1, 2]}]})",
         "manifest: backups[0].backupPath: contains a TAB, which separates the record's fields"},
        {R"({"productName": "P", "backups": [{"backupPath": "b", "targetPath": "t", "writeTime": [1, 2]}]})",
         "manifest: backups[0]: missing fileVersion"},
        {R"({"productName": "P", "backups": [{"backupPath": "b", "targetPath": "t", "fileVersion": "1.2.3"}]})",
         "manifest: backups[0].fileVersion: expected four numbers from 0 to 65535 separated by dots, such as "
         "\"1.2.3.4\""},
        {R"({"productName": "P", "backups": [{"backupPath": "b", "targetPath": "t", "fileVersion": "1.2.3.65536",
             "writeTime": [1, 2]}]})",
         "manifest: backups[0].fileVersion: expected four numbers from 0 to 65535 separated by dots, such as "
         "\"1.2.3.4\""},
        {R"({"productName": "P", "backups": [{"backupPath": "b", "targetPath": "t", "fileVersion": "1.2.3.4",
             "writeTime": [1, 4294967296]}]})",
         "manifest: backups[0].writeTime[1]: expected a whole number from 0 to 4294967295"},
        {R"({"productName": "P", "backups": [{"backupPath": "b", "targetPath": "t", "fileVersion": "1.2.3.4",
             "writeTimeHigh": -1, "writeTimeLow": 0}]})",
         "manifest: backups[0].writeTimeHigh: expected a whole number from 0 to 4294967295"},
        {R"({"productName": "P", "backups": [{"backupPath": "b", "targetPath": "t", "fileVersion": "1.2.3.4",
             "writeTimeHigh": 1}]})",
         "manifest: backups[0]: missing writeTimeLow"},
        {R"({"productName": "P", "registry": [{"key": "HKEY_CURRENT_USERS\\X"}]})",
         "manifest: registry[0].key: must begin with HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE or "
         "HKEY_USERS (or HKCR, HKCU, HKLM, HKU)"},
        {R"({"productName": "P", "registry": [{"key": "HKCU\\A\\\\B"}]})",
         "manifest: registry[0].key: empty key name between backslashes"},
        {R"({"productName": "P", "registry": [{"key": "HKCU\\A\\"}]})",
         "manifest: registry[0].key: empty key name between backslashes"},
        {R"({"productName": "P", "registry": [{"key": "HKCU", "delete": true}]})",
         "manifest: registry[0].delete: a root key cannot be deleted"},
        {R"({"productName": "P", "registry": [{"key": "HKCU\\A", "delete": "yes"}]})",
         "manifest: registry[0].delete: expected true, false or a whole number"},
        {R"({"productName": "P", "registry": [{"key": "HKCU\\A"}, {"key": "HKCU\\A", "delete": 0}]})",
         "manifest: registry[1].delete: differs from the delete flag that registry[0] gives the same key"},
        {R"({"productName": "P", "registry": [{"key": "HKCU\\A", "values": [{"delete": 1}]}]})",
         "manifest: registry[0].values[0]: missing name"},
        {R"({"productName": "P", "registry": [{"key": "HKCU\\A", "values": ["a\u0000b"]}]})",
         "manifest: registry[0].values[0]: contains a NUL byte, which would end the name"},
    };
    // Contents and error are fresh for each case, so nothing left by one refusal can satisfy the
    // next.
    for (const Case& c : cases) {
        ScriptContents contents;
        std::string error;
        EXPECT_FALSE(ReadManifest(c.json, contents, error)) << c.json;
        // The whole string must match, so exactly one message is expected even where more is
        // wrong: the backup with version "1.2.3" has no write time either, yet only its
        // fileVersion is named.
        EXPECT_EQ(c.error, error) << c.json;
    }

    ScriptContents contents;
    std::string error;
    // The text breaks off where a value is due. Only the start of the message is checked, which
    // leaves the wording of the syntax error itself free.
    EXPECT_FALSE(ReadManifest("{\"productName\": ", contents, error));
    EXPECT_EQ(0u, error.find("manifest: not valid JSON: ")) << error;
}

TEST(ManifestTest, KeysDeeperThanTheRegistryAllowsAreRefused) {
    // 512 is the deepest path taken and 513 the first refused, so a limit off by one in either
    // direction fails here.
    for (int depth : {512, 513}) {
        std::string path = "HKCU";
        // Each step adds two backslashes and a K to the JSON text, which decode to one more key
        // name. The root HKCU is not counted: 512 names may follow it.
        for (int i = 0; i < depth; ++i) path += "\\\\K";
        ScriptContents contents;
        std::string error;
        // One check serves both depths, since the expected result is true for 512 and false for
        // 513.
        EXPECT_EQ(depth == 512, ReadManifest(R"({"productName": "P", "registry": [{"key": ")" + path + "\"}]}", contents, error))
            << depth << ": " << error;
    }
}

}  // namespace
