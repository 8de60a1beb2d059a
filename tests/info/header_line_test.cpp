#include <gtest/gtest.h>

#include <string>

#include "info/payload.h"
#include "tests/byte_text.h"

namespace {

TEST(HeaderLineTest, FieldsAndWhetherAProgramIsNamed) {
    // script, then the line and the three fields that the reader gives, and whether a program is named
    struct Case {
        std::string script, line, name, code, program;
        bool namesProgram;
    } cases[] = {
        {"Demo\r\nShared:\r\n", "Demo", "Demo", "", "", false},
        {Raw("Demo\0" "100\0" "C:\\pre.exe\r\n"), Raw("Demo\0" "100\0" "C:\\pre.exe"), "Demo", "100", "", false},
        {Raw("Demo\0" "101\0" "C:\\pre.exe\r\n"), Raw("Demo\0" "101\0" "C:\\pre.exe"), "Demo", "101", "", false},
        {Raw("Demo\0" "102\0" "\r\n"), Raw("Demo\0" "102\0"), "Demo", "102", "", false},
        {Raw("Demo\0" "1\0" "C:\\pre.exe\r\n"), Raw("Demo\0" "1\0" "C:\\pre.exe"), "Demo", "1", "C:\\pre.exe", true},
        // Only the exact bytes 100 and 101 mean "no program".
        {Raw("Demo\0" "100 \0" "C:\\pre.exe\r\n"), Raw("Demo\0" "100 \0" "C:\\pre.exe"), "Demo", "100 ", "C:\\pre.exe",
         true},
        {Raw("Demo\0" "0100\0" "C:\\p.exe"), Raw("Demo\0" "0100\0" "C:\\p.exe"), "Demo", "0100", "C:\\p.exe", true},
        // An empty code names no program whatever follows.
        {Raw("Demo\0" "\0" "C:\\pre.exe\r\n"), Raw("Demo\0" "\0" "C:\\pre.exe"), "Demo", "", "", false},
        // Too few NULs: the missing fields are empty.
        {Raw("Demo\0" "7\r\n"), Raw("Demo\0" "7"), "Demo", "7", "", false},
        // Bytes after a third NUL are ignored.
        {Raw("Demo\0" "1\0" "C:\\a.exe\0" "junk\r\n"), Raw("Demo\0" "1\0" "C:\\a.exe\0" "junk"), "Demo", "1",
         "C:\\a.exe", true},
        // The line ends at the first CR LF only: a lone CR or LF belongs to it.
        {Raw("De\rmo\0" "1\0" "C:\\x\ny\r\n" "Shared:\r\n"), Raw("De\rmo\0" "1\0" "C:\\x\ny"), "De\rmo", "1",
         "C:\\x\ny", true},
        {"", "", "", "", "", false},
        {"\r\n", "", "", "", "", false},
    };
    // One header for all cases: each read must replace every field of the one before.
    HeaderLine header;
    for (const Case& c : cases) {
        ByteString info;
        SetRaw(info, c.script);
        ReadHeaderLine(info, header);
        SCOPED_TRACE(testing::Message() << "script \"" << c.script << "\"");
        EXPECT_EQ(c.line, Bytes(header.line));
        EXPECT_EQ(c.name, Bytes(header.productName));
        EXPECT_EQ(c.code, Bytes(header.preUninstallCode));
        EXPECT_EQ(c.program, Bytes(header.preUninstallProgram));
        EXPECT_EQ(c.namesProgram, header.namesProgram);
        EXPECT_EQ(c.script, Bytes(info)) << "the script must stay as it was";
    }
}

}  // namespace
