#include "ui/failure_text.h"

#include <gtest/gtest.h>

#include <string>
#include "tests/byte_text.h"

namespace {

const std::string kFilesHeading = "Couldn't delete following files:\r\n";
const std::string kDirectoriesHeading = "Couldn't remove following directories:\r\n";
const std::string kKeysHeading = "Couldn't delete following registry keys:\r\n";

TEST(FailureTextTest, SectionsInFixedOrderWithOneEmptyLineBetween) {
    // name, FailedFiles, FailedDirectories, FailedKeys, expected text
    struct Case {
        // Since the last entry brings its own CR LF, one more between sections makes the empty
        // line, and none follows the last section. An entry given twice stays twice. The length 8
        // in the last case is needed because a plain literal would end at its NUL, after 4
        // characters.
        const char* name;
        std::string files, directories, keys;
        std::string expected;
    } cases[] = {
        {"nothing failed", "", "", "", ""},
        {"one file", "C:\\App\\a.dll\r\n", "", "", kFilesHeading + "C:\\App\\a.dll\r\n"},
        {"only keys", "", "", "HKEY_CURRENT_USER\\Software\\App\r\n",
         kKeysHeading + "HKEY_CURRENT_USER\\Software\\App\r\n"},
        {"file and directory", "C:\\App\\a.dll\r\n", "C:\\App\r\n", "",
         kFilesHeading + "C:\\App\\a.dll\r\n\r\n" + kDirectoriesHeading + "C:\\App\r\n"},
        {"directory and key skip the files section", "", "C:\\App\r\n", "HKEY_LOCAL_MACHINE\\Software\\App\r\n",
         kDirectoriesHeading + "C:\\App\r\n\r\n" + kKeysHeading + "HKEY_LOCAL_MACHINE\\Software\\App\r\n"},
        {"all three with several entries", "C:\\a\r\nC:\\b\r\nC:\\a\r\n", "C:\\d1\r\nC:\\d2\r\n", "HKEY_USERS\\k\r\n",
         kFilesHeading + "C:\\a\r\nC:\\b\r\nC:\\a\r\n\r\n" + kDirectoriesHeading + "C:\\d1\r\nC:\\d2\r\n\r\n" +
             kKeysHeading + "HKEY_USERS\\k\r\n"},
        {"entries keep their bytes", std::string("C:\\x\0y\r\n", 8), "", "",
         kFilesHeading + std::string("C:\\x\0y\r\n", 8)},
    };
    for (const Case& c : cases) {
        ByteString files, directories, keys, text;
        SetRaw(files, c.files);
        SetRaw(directories, c.directories);
        SetRaw(keys, c.keys);
        ComposeFailureText(text, files, directories, keys);
        EXPECT_EQ(c.expected, Bytes(text)) << c.name;
        EXPECT_EQ(c.files, Bytes(files)) << c.name << ": the lists are only read";
        EXPECT_EQ(c.keys, Bytes(keys)) << c.name << ": the lists are only read";
    }
}

// Entries that wait for the restart follow the failures in a group of their own, and stand
// alone when nothing failed.
TEST(FailureTextTest, QueuedEntriesComeLastInTheirOwnGroup) {
    const std::string queuedHeading = "Will be removed when Windows restarts:\r\n";
    ByteString files("C:\\a\r\n"), none, queued("C:\\App\\in use.dll\r\nC:\\App\r\n"), text;
    ComposeFailureText(text, files, none, none, &queued);
    EXPECT_EQ(kFilesHeading + "C:\\a\r\n\r\n" + queuedHeading + "C:\\App\\in use.dll\r\nC:\\App\r\n", Bytes(text));
    ComposeFailureText(text, none, none, none, &queued);
    EXPECT_EQ(queuedHeading + "C:\\App\\in use.dll\r\nC:\\App\r\n", Bytes(text));
}

TEST(FailureTextTest, ReplacesWhatTheTextHeldBefore) {
    ByteString files("C:\\a\r\n"), none, text("left over");
    ComposeFailureText(text, files, none, none);
    EXPECT_EQ(kFilesHeading + "C:\\a\r\n", Bytes(text));
    // With three empty lists the result must be empty too, not the text of the first call.
    ComposeFailureText(text, none, none, none);
    EXPECT_EQ("", Bytes(text));
}

}  // namespace
