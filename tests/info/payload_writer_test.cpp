/*
 * Pins the script format down twice: two tests compare composed bytes with literals written by
 * hand, and a third sends generated contents through composing, wrapping and attaching, then back
 * through the readers. The generator draws only text that the format can carry, so any difference
 * after the round trip is a failure. ReadTree and ExpectSameKeys exist because the registry tree
 * has to be decoded here before it can be compared. The reading steps depend on order, since
 * splitting the sections consumes the script and leaves just the tree in the buffer.
 */
#include "tools/writer/payload_writer.h"

#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "info/payload.h"
#include "info/sections.h"
#include "tests/byte_text.h"

namespace {

// A tree without content is two 32-bit counts, values then subkeys, both zero. Four roots of 8
// bytes give the 32 zero bytes expected below.
const std::string kEmptyTree(8, '\0');

TEST(PayloadWriterTest, RegistryTreeBytes) {
    RegistryRootEntries none[kRootCount];
    EXPECT_EQ(SpacedHex(std::string(32, '\0')), SpacedHex(ComposeRegistryTree(none)));

    RegistryRootEntries oneKey[kRootCount];
    oneKey[kCurrentUser].subkeys.push_back(RegistryKeyEntry{1, "A", {}, {}});
    // The current user's tree stands second, so one empty tree precedes it and two follow. Its own
    // 22 bytes are 4 for no values, 4 for one key, 4 for the flag, 2 for the name with its NUL and
    // 8 for the key's empty tree.
    EXPECT_EQ(SpacedHex(kEmptyTree + Raw("\0\0\0\0" "\0\0\0\1" "\0\0\0\1" "A\0" "\0\0\0\0\0\0\0\0") + kEmptyTree + kEmptyTree),
              SpacedHex(ComposeRegistryTree(oneKey)));

    // Values: name, NUL, flag after it; keys: flag before the name; numbers big-endian.
    RegistryRootEntries nested[kRootCount];
    // Four different bytes in the flag make a wrong byte order visible, which a flag of 0 could
    // not. The empty name still writes its NUL.
    nested[kUsers].values.push_back(RegistryValueEntry{"", 0x01020304});
    RegistryKeyEntry outer{0, "Out", {RegistryValueEntry{"V", 1}}, {RegistryKeyEntry{2, "In", {}, {}}}};
    nested[kUsers].subkeys.push_back(outer);
    EXPECT_EQ(SpacedHex(kEmptyTree + kEmptyTree + kEmptyTree +
                  Raw("\0\0\0\1" "\0" "\x01\x02\x03\x04"    // one value: unnamed, flag 0x01020304
                      "\0\0\0\1"                            // one key
                      "\0\0\0\0" "Out\0"                    //   flag 0, name
                      "\0\0\0\1" "V\0" "\0\0\0\1"           //   one value V, flag 1
                      "\0\0\0\1" "\0\0\0\2" "In\0"          //   one key In, flag 2
                      "\0\0\0\0\0\0\0\0")),                 //     with an empty tree
              SpacedHex(ComposeRegistryTree(nested)));
}

TEST(PayloadWriterTest, ScriptBytes) {
    ScriptContents contents;
    contents.productName = "Demo";
    contents.preUninstallCode = "1";
    contents.preUninstallProgram = "C:\\pre.exe";
    contents.sharedFiles = {"C:\\s.dll"};
    // The numbers are written as unsigned decimal: 0x00010002 is 65536 + 2 = 65538, and 4294967295
    // would come out as -1 if it were formatted as signed.
    contents.backups = {BackupRecordEntry{"C:\\b", "C:\\t", 0x00010002, 4294967295u, 0, 12}};
    // An empty entry is still a line of its own, so it must appear as a bare CR LF and not be
    // dropped.
    contents.files = {"C:\\f1", ""};
    contents.roots[kCurrentUser].values.push_back(RegistryValueEntry{"X", 1});
    // The literals are split after each NUL because "\01" in one piece would be read as a single
    // octal escape.
    EXPECT_EQ(Raw("Demo\0" "1\0" "C:\\pre.exe\r\n"
                  "Shared:\r\n" "C:\\s.dll\r\n"
                  "Backups:\r\n" "C:\\b\tC:\\t\t65538\t4294967295\t0\t12\r\n"
                  "Files:\r\n" "C:\\f1\r\n" "\r\n"
                  "Directories:\r\n"
                  "Registry:\r\n") +
                  kEmptyTree + Raw("\0\0\0\1" "X\0" "\0\0\0\1" "\0\0\0\0") + kEmptyTree + kEmptyTree,
              ComposeScript(contents));

    // Nothing but a name: the header keeps its three fields.
    ScriptContents bare;
    bare.productName = "P";
    EXPECT_EQ(Raw("P\0\0\r\nShared:\r\nBackups:\r\nFiles:\r\nDirectories:\r\nRegistry:\r\n") + std::string(32, '\0'),
              ComposeScript(bare));
}

// Random scripts, each written, attached, read back by the uninstaller's own readers and
// compared with what was written.
class ScriptGenerator {
public:
    explicit ScriptGenerator(uint32_t seed) : random_(seed) {}

    ScriptContents Next() {
        ScriptContents contents;
        contents.productName = Line(0, 20, "");
        // The list mixes both codes that name no program with near misses such as "100 " and
        // "102". Line runs on each call, even when its result is not picked.
        contents.preUninstallCode = Pick({"", "100", "101", "1", "102", "100 ", Line(1, 4, "")});
        contents.preUninstallProgram = Number(4) == 0 ? "" : Line(1, 40, "");
        for (std::vector<std::string>* list : {&contents.sharedFiles, &contents.files, &contents.directories}) {
            uint32_t count = Number(6);
            for (uint32_t i = 0; i < count; ++i) list->push_back(Line(0, 60, ""));
        }
        uint32_t backups = Number(4);
        for (uint32_t i = 0; i < backups; ++i)
            contents.backups.push_back(BackupRecordEntry{Line(3, 40, "\t"), Line(0, 40, "\t"), Word(), Word(), Word(), Word()});
        for (RegistryRootEntries& root : contents.roots) {
            root.values = Values();
            // Three levels with at most two keys per list limit a root to 2 + 4 + 8 = 14 keys.
            root.subkeys = Keys(3);
        }
        return contents;
    }

private:
    // Gives 0 to below - 1; below must not be 0, as the remainder would then be undefined.
    uint32_t Number(uint32_t below) { return static_cast<uint32_t>(random_() % below); }
    // About a third of the words are single digits, so short decimal fields turn up beside ones of
    // full width.
    uint32_t Word() { return Number(3) == 0 ? Number(10) : static_cast<uint32_t>(random_()); }
    std::string Pick(std::initializer_list<std::string> choices) { return *(choices.begin() + Number(choices.size())); }

    // Any bytes but NUL and those in banned, with the format's own delimiters often among them.
    std::string Text(uint32_t minLength, uint32_t maxLength, const char* banned) {
        static const char kCommon[] = "\r\n\t:\\ .Aa\xE5\xE4\xF6\x80\xFF";
        std::string text;
        uint32_t length = minLength + Number(maxLength - minLength + 1);
        while (text.size() < length) {
            // Neither branch can give NUL: the common bytes are indexed without their terminator,
            // and the other range is 1 to 255.
            char c = Number(3) == 0 ? kCommon[Number(sizeof kCommon - 1)] : static_cast<char>(1 + Number(255));
            // A banned byte is drawn again, not skipped, so the text still reaches the chosen
            // length.
            if (!strchr(banned, c)) text += c;
        }
        return text;
    }

    // A line as a list or the header holds it: no CR LF, not ending like a section header.
    std::string Line(uint32_t minLength, uint32_t maxLength, const char* banned) {
        for (;;) {
            std::string line = Text(minLength, maxLength, banned);
            // A CR LF inside would end the line early. With a final colon, the CR LF added by the
            // writer could complete a header: "xFiles:" would then match a search for the Files
            // header. The empty test must come first because back() needs a character.
            if (line.find("\r\n") != std::string::npos || (!line.empty() && line.back() == ':')) continue;
            return line;
        }
    }

    std::vector<RegistryValueEntry> Values() {
        std::vector<RegistryValueEntry> values(Number(3));
        // Names in the tree end at a NUL, not at CR LF, so Text is enough here and line breaks and
        // final colons are allowed.
        for (RegistryValueEntry& v : values) v = RegistryValueEntry{Text(0, 12, ""), Number(3)};
        return values;
    }

    std::vector<RegistryKeyEntry> Keys(int depth) {
        // Depth 0 gives an empty list, which ends the recursion.
        std::vector<RegistryKeyEntry> keys(depth > 0 ? Number(3) : 0);
        for (RegistryKeyEntry& k : keys) k = RegistryKeyEntry{Number(3), Text(1, 12, ""), Values(), Keys(depth - 1)};
        return keys;
    }

    std::mt19937 random_;
};

std::vector<std::string> ReadLines(const ByteString& list) {
    std::vector<std::string> lines;
    ByteString line;
    // ReadLine moves the cursor past each line. An empty list must give no lines, while a lone CR
    // LF gives one empty string.
    int32_t cursor = 0;
    while (list.IsValidIndex(cursor)) lines.push_back(Bytes(list.ReadLine(&cursor, line, false)));
    return lines;
}

// Decodes one KeyTree with the reader's primitives, failing the test on any short read.
void ReadTree(ByteString& section, uint32_t& position, std::vector<RegistryValueEntry>& values,
              std::vector<RegistryKeyEntry>& subkeys) {
    // On return, position is just past this tree, where the caller continues. Results leave
    // through references because ASSERT macros need a function that returns void.
    uint32_t valueCount = section.ReadBigEndian32(position);
    position += 4;
    // Each value takes at least 5 bytes, so a count above the section length is certainly wrong;
    // stopping here avoids a loop of up to four billion rounds.
    ASSERT_LE(valueCount, section.Length());
    for (uint32_t i = 0; i < valueCount; ++i) {
        std::string name = section.CStr() + position;
        position += static_cast<uint32_t>(name.size()) + 1;
        values.push_back(RegistryValueEntry{name, section.ReadBigEndian32(position)});
        position += 4;
    }
    uint32_t subkeyCount = section.ReadBigEndian32(position);
    position += 4;
    ASSERT_LE(subkeyCount, section.Length());
    for (uint32_t i = 0; i < subkeyCount; ++i) {
        RegistryKeyEntry key{section.ReadBigEndian32(position), "", {}, {}};
        position += 4;
        key.name = section.CStr() + position;
        position += static_cast<uint32_t>(key.name.size()) + 1;
        // The key's own tree follows its name directly. A key "In" with an empty tree takes 4 + 3
        // + 8 = 15 bytes, and its next sibling starts right after them.
        ReadTree(section, position, key.values, key.subkeys);
        subkeys.push_back(key);
    }
}

void ExpectSameKeys(const std::vector<RegistryValueEntry>& wantValues, const std::vector<RegistryKeyEntry>& wantKeys,
                    const std::vector<RegistryValueEntry>& gotValues, const std::vector<RegistryKeyEntry>& gotKeys) {
    // Equal sizes are asserted first because the loop indexes both lists; order counts as well as
    // content.
    ASSERT_EQ(wantValues.size(), gotValues.size());
    for (size_t i = 0; i < wantValues.size(); ++i) {
        EXPECT_EQ(wantValues[i].name, gotValues[i].name);
        EXPECT_EQ(wantValues[i].deleteFlag, gotValues[i].deleteFlag);
    }
    ASSERT_EQ(wantKeys.size(), gotKeys.size());
    for (size_t i = 0; i < wantKeys.size(); ++i) {
        EXPECT_EQ(wantKeys[i].name, gotKeys[i].name);
        EXPECT_EQ(wantKeys[i].deleteFlag, gotKeys[i].deleteFlag);
        ExpectSameKeys(wantKeys[i].values, wantKeys[i].subkeys, gotKeys[i].values, gotKeys[i].subkeys);
    }
}

TEST(PayloadWriterTest, GeneratedScriptsReadBackThroughTheUninstallersReaders) {
    // Fixed seeds repeat the same scripts in each run, so a reported round can be reproduced. The
    // separate engine below keeps the executable and wrapping bytes from shifting the script
    // sequence.
    ScriptGenerator generator(20261220);
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        const ScriptContents contents = generator.Next();
        const std::string script = ComposeScript(contents);
        // The size runs from 0 to 599, so the payload may also start at offset 0.
        const std::string executable(random() % 600, static_cast<char>(random()));
        const std::string file = AttachPayload(
            executable, WrapPayload(script, static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
                                    static_cast<uint8_t>(random()), static_cast<uint8_t>(random())));

        // What the loader does: the offset from the last four bytes, the payload up to them.
        const uint8_t* tail = reinterpret_cast<const uint8_t*>(file.data()) + file.size() - 4;
        // The offset is little-endian: 57 02 00 00 in hex is 87 + 512 = 599. The top byte is
        // widened to unsigned first, since shifting 0x80 by 24 does not fit a signed int.
        uint32_t offset = tail[0] | (tail[1] << 8) | (tail[2] << 16) | (uint32_t(tail[3]) << 24);
        ASSERT_EQ(executable.size(), offset);
        ByteString info;
        SetRaw(info, file.substr(offset, file.size() - 4 - offset));
        // Each call takes off one layer in place, so the second works on the result of the first.
        ASSERT_TRUE(UnscrambleLayer(info));
        ASSERT_TRUE(UnscrambleLayer(info));
        ASSERT_EQ(script, Bytes(info));

        HeaderLine header;
        ReadHeaderLine(info, header);
        EXPECT_EQ(contents.productName, Bytes(header.productName));
        EXPECT_EQ(contents.preUninstallCode, Bytes(header.preUninstallCode));
        // Restates the rule apart from the reader. With code "100" a written program must read
        // back as empty; with "102" it is kept, but an empty one still names no program.
        bool codeNamesProgram = !contents.preUninstallCode.empty() && contents.preUninstallCode != "100" &&
                                contents.preUninstallCode != "101";
        EXPECT_EQ(codeNamesProgram ? contents.preUninstallProgram : "", Bytes(header.preUninstallProgram));
        EXPECT_EQ(codeNamesProgram && !contents.preUninstallProgram.empty(), header.namesProgram);

        uint32_t registryOffset = 0;
        // The offset must be taken while the script is whole, because SplitSections cuts the
        // header and lists out of info.
        ASSERT_TRUE(HasSectionLayout(info, &registryOffset));
        ScriptSections sections;
        SplitSections(info, sections);
        EXPECT_EQ(contents.sharedFiles, ReadLines(sections.sharedList));
        EXPECT_EQ(contents.files, ReadLines(sections.fileList));
        EXPECT_EQ(contents.directories, ReadLines(sections.directoryList));

        std::vector<std::string> backupLines = ReadLines(sections.backupList);
        ASSERT_EQ(contents.backups.size(), backupLines.size());
        for (size_t i = 0; i < backupLines.size(); ++i) {
            ByteString line;
            SetRaw(line, backupLines[i]);
            BackupRecord record;
            ParseBackupRecord(line, record);
            const BackupRecordEntry& want = contents.backups[i];
            EXPECT_EQ(want.backupPath, Bytes(record.backupPath));
            EXPECT_EQ(want.targetPath, Bytes(record.targetPath));
            EXPECT_EQ(want.fileVersionMS, record.fileVersionMS);
            EXPECT_EQ(want.fileVersionLS, record.fileVersionLS);
            EXPECT_EQ(want.writeTimeHigh, record.writeTimeHigh);
            EXPECT_EQ(want.writeTimeLow, record.writeTimeLow);
        }

        // For the bare script in ScriptBytes, the tree would start at offset 57 of 89 bytes,
        // leaving 32.
        ASSERT_EQ(script.size() - registryOffset, info.Length()) << "the split must leave exactly the tree";
        uint32_t position = 0;
        for (const RegistryRootEntries& want : contents.roots) {
            // ReadTree appends to its lists, so each root needs fresh ones, while position carries
            // over because the trees follow one another without a separator.
            RegistryRootEntries got;
            ReadTree(info, position, got.values, got.subkeys);
            ExpectSameKeys(want.values, want.subkeys, got.values, got.subkeys);
        }
        EXPECT_EQ(info.Length(), position) << "nothing may follow the fourth root tree";
    }
}

}  // namespace
