// corvel-pack run as a program: what it writes, what it prints, how it exits.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "info/payload.h"
#include "tools/writer/payload_writer.h"
#include "corvel_version.h"
#include "tests/pe_fixture.h"
#include "tools/corvel_pack/code_page.h"
#include "tools/corvel_pack/manifest.h"
#include "tools/corvel_pack/manifest_json.h"
#include "tools/corvel_pack/manifest_checks.h"

namespace {

using pe_fixture::Image;
using pe_fixture::ImageShape;

// A path that cannot be opened reads as an empty string, just like an empty file. Binary mode
// keeps the bytes as they are, which the whole-file comparisons below depend on.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream is a temporary, so it is flushed and closed when the statement ends and a tool
// started next sees the whole file. Earlier content is replaced; a failed write is not reported.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// stat follows symbolic links, so a link whose target is gone counts as absent, while a directory
// counts as existing.
bool Exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// readdir gives names in no fixed order, so they are sorted to let callers compare them with a
// literal list or a stored snapshot. A directory that cannot be opened gives an empty list.
std::vector<std::string> DirectoryEntries(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    while (dirent* entry = dir ? readdir(dir) : nullptr)
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") names.push_back(entry->d_name);
    if (dir) closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// The result of one tool run. exitCode is -1 when the process did not exit by itself, for example
// when a signal ended it.
struct PackRun {
    int exitCode;
    std::string out, err;
};

// Each test works in a temporary directory of its own that starts out holding uninstaller.exe, a
// plain stub image without a payload. TearDown removes the directory with all that a test put
// there.
class CorvelPackTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
        // string and dir_ is taken from it afterwards. The slash added there lets tests form paths
        // as dir_ plus a name.
        std::string pattern = testing::TempDir() + "corvel-pack-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(&pattern[0]));
        dir_ = pattern + "/";
        WriteFile(dir_ + "uninstaller.exe", Image());
    }
    void TearDown() override { EXPECT_EQ(0, system(("rm -rf '" + dir_ + "'").c_str())); }

    // Runs the tool through the shell, so arguments must be quoted for the shell. Both output
    // files lie in dir_ and are deleted once read, which leaves the directory holding just what
    // the test and the tool put there; the directory listings and snapshots below need that.
    PackRun Pack(const std::string& arguments) {
        std::string command = std::string(CORVEL_PACK_PATH) + " " + arguments + " >'" + dir_ + "stdout' 2>'" + dir_ +
                              "stderr'";
        int status = system(command.c_str());
        // system returns a wait status, not an exit code, so it has to be unpacked. The braces are
        // evaluated from left to right and both files are read here, before the removals that
        // follow.
        PackRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(dir_ + "stdout"), ReadFile(dir_ + "stderr")};
        remove((dir_ + "stdout").c_str());
        remove((dir_ + "stderr").c_str());
        return run;
    }

    // Builds a write command whose stub is the fixture's uninstaller.exe. Both names are taken
    // relative to dir_, so an output may name a subdirectory, and further options can be appended
    // to the result.
    std::string WriteArguments(const std::string& manifest, const std::string& output) {
        return "write --uninstaller '" + dir_ + "uninstaller.exe' --manifest '" + dir_ + manifest + "' --output '" +
               dir_ + output + "'";
    }

    std::string dir_;
};

const char kManifest[] = R"({
  "productName": "Demo",
  "preUninstallCode": "1",
  "preUninstallProgram": "C:\\Demo\\pre.exe",
  "files": ["C:\\Demo\\demo.exe", "ab"],
  "directories": ["C:\\Demo"],
  "registry": [{"key": "HKCU\\Software\\Corvel Demo", "values": ["Path"]}]
})";

TEST_F(CorvelPackTest, WritesTheUninstallerWithItsPayloadAndInspectsIt) {
    WriteFile(dir_ + "product.json", kManifest);
    // Fixed step and base bytes make the output predictable. Decimal and hexadecimal are mixed to
    // show that both are taken: 0x02 has to arrive as the 2 in the expected file below.
    PackRun write = Pack(WriteArguments("product.json", "uninst.exe") +
                     " --inner-step 1 --inner-base 0x02 --outer-step 255 --outer-base 0");
    ASSERT_EQ(0, write.exitCode) << write.err;
    EXPECT_EQ(dir_ + "product.json:5:35: warning: files[1]: \"ab\" is shorter than 3 bytes; the uninstaller passes over "
              "it\n",
              write.err);

    // The expected file is built in this process by the functions for the manifest, the script,
    // the layers and the attachment. The comparison therefore checks that the program passes its
    // input and options through them unchanged; it is no independent check of the format itself.
    Manifest manifest;
    std::vector<Diagnostic> diagnostics;
    ASSERT_TRUE(ReadManifest(kManifest, 1252, manifest, diagnostics));
    EXPECT_EQ(AttachPayload(ReadFile(dir_ + "uninstaller.exe"), WrapPayload(ComposeScript(manifest.contents), 1, 2, 255, 0)),
              ReadFile(dir_ + "uninst.exe"));

    // The pieces are looked up one by one, so their order is not checked. They show HKCU spelled
    // out, and that in the path Software\Corvel Demo just the last key is marked for deletion
    // while its parent Software is kept.
    PackRun inspect = Pack("inspect '" + dir_ + "uninst.exe'");
    EXPECT_EQ(0, inspect.exitCode) << inspect.err;
    for (const char* line : {"outer layer: ", " bytes, step 255, base 0, check bytes match\n",
                             " bytes, step 1, base 2, check bytes match\n", "  productName \"Demo\"\n",
                             "  [0] \"C:\\\\Demo\\\\demo.exe\"\n", "  HKEY_CURRENT_USER\n",
                             "    key \"Software\" flag 0 (kept)\n",
                             "      key \"Corvel Demo\" flag 1 (deleted once empty)\n",
                             "        value \"Path\" flag 1 (deleted)\n",
                             "warning: files[1]: \"ab\" is shorter than 3 bytes; the uninstaller passes over it\n"})
        EXPECT_NE(std::string::npos, inspect.out.find(line)) << "missing: " << line << "\nin:\n" << inspect.out;

    // Without step and base bytes the tool picks its own; the uninstaller's layers still match.
    ASSERT_EQ(0, Pack(WriteArguments("product.json", "drawn.exe")).exitCode);
    // The drawn bytes are not known here, so no file can be compared. The exit code is enough,
    // because inspect exits with 1 when the check bytes of a layer do not match.
    PackRun drawn = Pack("inspect '" + dir_ + "drawn.exe'");
    EXPECT_EQ(0, drawn.exitCode) << drawn.out;
}

TEST_F(CorvelPackTest, BadManifestNamesTheFieldAndWritesNothing) {
    WriteFile(dir_ + "bad.json", R"({"productName": "Demo", "files": ["C:\\a", 3]})");
    WriteFile(dir_ + "kept.exe", "earlier output");
    for (const char* output : {"new.exe", "kept.exe"}) {
        PackRun run = Pack(WriteArguments("bad.json", output));
        EXPECT_EQ(2, run.exitCode);
        EXPECT_EQ(dir_ + "bad.json:1:44: error: files[1]: expected a string\n", run.err);
    }
    EXPECT_FALSE(Exists(dir_ + "new.exe"));
    EXPECT_EQ("earlier output", ReadFile(dir_ + "kept.exe"));
    EXPECT_EQ((std::vector<std::string>{"bad.json", "kept.exe", "uninstaller.exe"}), DirectoryEntries(dir_));

    // An output directory that does not exist: no file, and an exit code of its own.
    WriteFile(dir_ + "good.json", kManifest);
    PackRun run = Pack(WriteArguments("good.json", "missing/uninst.exe"));
    EXPECT_EQ(3, run.exitCode);
    EXPECT_NE(std::string::npos, run.err.find("cannot write " + dir_ + "missing/uninst.exe: the directory does not exist"))
        << run.err;
}

TEST_F(CorvelPackTest, CommandLineMistakesExitWithUsage) {
    // The manifest is valid, so the refusals that use it can come from the command line alone.
    WriteFile(dir_ + "good.json", kManifest);
    // arguments after "write" or as the whole command line, then a part of the message
    struct Case {
        std::string arguments, message;
    } cases[] = {
        {"", "expected a command: write, inspect or scan"},
        {"pack", "unknown command pack"},
        {WriteArguments("good.json", "o.exe") + " --inner-step 256", "--inner-step: expected a number from 0 to 255"},
        {WriteArguments("good.json", "o.exe") + " --outer-base -1", "--outer-base: expected a number from 0 to 255"},
        {WriteArguments("good.json", "o.exe") + " --colour red", "write: unknown option --colour"},
        {"write --manifest x.json --output o.exe", "write: --uninstaller is missing"},
        {WriteArguments("good.json", "o.exe") + " --script s.bin", "give exactly one of --manifest and --script"},
        {"inspect", "inspect: expected one file"},
    };
    for (const Case& c : cases) {
        PackRun run = Pack(c.arguments);
        EXPECT_EQ(2, run.exitCode) << c.arguments;
        EXPECT_NE(std::string::npos, run.err.find(c.message)) << c.arguments << "\n" << run.err;
    }
    EXPECT_FALSE(Exists(dir_ + "o.exe"));

    // Help that was asked for is a success and goes to standard output, whereas the mistakes above
    // are reported on standard error. A find result of 0 means that the text begins with the usage
    // line.
    PackRun help = Pack("--help");
    EXPECT_EQ(0, help.exitCode);
    EXPECT_EQ(0u, help.out.find("usage: corvel-pack write")) << help.out;
}

TEST_F(CorvelPackTest, InspectExitsOneWhenTheUninstallerWouldRefuse) {
    WriteFile(dir_ + "good.json", kManifest);
    ASSERT_EQ(0, Pack(WriteArguments("good.json", "good.exe")).exitCode);
    const std::string good = ReadFile(dir_ + "good.exe");
    const size_t payloadEnd = good.size() - 4;

    const size_t payloadStart = Image().size();
    std::string outerCheck = good, farOffset = good;
    outerCheck[payloadEnd - 1] ^= 1;
    farOffset[payloadEnd + 1] = 0x7F;
    // One inner byte changed under an intact outer layer.
    ByteString layer;
    layer.Append(good.data() + payloadStart, static_cast<uint32_t>(payloadEnd - payloadStart));
    ASSERT_TRUE(UnscrambleLayer(layer));
    std::string inner(reinterpret_cast<const char*>(layer.Bytes()), layer.Length());
    inner[3] ^= 0x40;
    const std::string innerBody = AttachPayload(good.substr(0, payloadStart), WrapLayer(inner, 9, 9));
    // inspected bytes, then a part of the error line
    struct Case {
        const char* what;
        std::string bytes, error;
    } cases[] = {
        {"outer check byte", outerCheck, "error: outer layer: its check bytes differ from its lane sums"},
        {"inner body byte", innerBody, "error: inner layer: its check bytes differ from its lane sums"},
        {"offset past the end", farOffset, "lies past the payload's end"},
        {"no offset", "MZ", "error: the file holds 2 bytes, too few for the 4-byte payload offset"},
        {"a bare stub", Image(), "payload: none\nerror: the file carries no payload: it is the uninstaller as built"},
        {"short payload", AttachPayload(good.substr(0, payloadStart), "\x01\x02\x03\x04"),
         "error: outer layer: 4 bytes, fewer than its 10-byte trailer"},
    };
    for (const Case& c : cases) {
        WriteFile(dir_ + "case.exe", c.bytes);
        PackRun run = Pack("inspect '" + dir_ + "case.exe'");
        EXPECT_EQ(1, run.exitCode) << c.what;
        EXPECT_NE(std::string::npos, run.out.find(c.error)) << c.what << "\n" << run.out;
    }
    WriteFile(dir_ + "bare.exe", Image());
    PackRun bare = Pack("inspect --json '" + dir_ + "bare.exe'");
    EXPECT_EQ(1, bare.exitCode);
    EXPECT_EQ("", bare.out);
    EXPECT_NE(std::string::npos, bare.err.find("error: the file carries no payload")) << bare.err;

    // A script given as it stands is wrapped even when broken, so that tests can have one.
    WriteFile(dir_ + "broken.script", "P\r\nShared:\r\nRegistry:\r\n");
    PackRun write = Pack("write --uninstaller '" + dir_ + "uninstaller.exe' --script '" + dir_ + "broken.script' --output '" +
                     dir_ + "broken.exe'");
    EXPECT_EQ(0, write.exitCode) << write.err;
    EXPECT_NE(std::string::npos, write.err.find("warning: section header \"Backups:\" CR LF is missing")) << write.err;
    PackRun inspect = Pack("inspect '" + dir_ + "broken.exe'");
    EXPECT_EQ(1, inspect.exitCode);
    EXPECT_NE(std::string::npos, inspect.out.find("error: section header \"Backups:\" CR LF is missing")) << inspect.out;
}

// What a directory holds: each entry's name, kind and bytes.
std::string Snapshot(const std::string& dir) {
    std::string out;
    for (const std::string& name : DirectoryEntries(dir)) {
        struct stat info;
        // lstat describes a symbolic link itself instead of its target. The kind is settled before
        // anything is read, because opening a FIFO for reading would block until some process
        // opened it for writing. Subdirectories are not entered.
        lstat((dir + name).c_str(), &info);
        out += name + (S_ISREG(info.st_mode) ? " file " + ReadFile(dir + name) : S_ISFIFO(info.st_mode) ? " fifo" : S_ISLNK(info.st_mode) ? " link" : " other") + "\n";
    }
    return out;
}

// Names in Chinese, Cyrillic, Greek and one outside the Basic Multilingual Plane.
const char kEveryScript[] = "\xE4\xBA\xA7\xE5\x93\x81 \xD0\x9F\xD1\x80\xD0\xBE\xD0\xB4\xD1\x83\xD0\xBA\xD1\x82 "
                            "\xCE\xA0\xCF\x81\xCE\xBF\xCF\x8A\xCF\x8C\xCE\xBD \xF0\x9F\x93\xA6";

// A 64-bit stub reads its payload as UTF-8: names in every script go in byte for byte, where a
// 32-bit stub's write in code page 1252 refuses them. The 64-bit stub's own warnings stand only
// where they are true.
TEST_F(CorvelPackTest, A64BitStubsPayloadIsUtf8) {
    WriteFile(dir_ + "x64.exe", Image(pe_fixture::Shape64()));
    const std::string name = kEveryScript;
    const std::string manifestText = R"({"productName": ")" + name + R"(", "files": ["C:\\)" + name + R"(\\a.txt"],
      "directories": ["C:\\)" + name + R"("], "registry": [{"key": "HKCU\\Software\\)" + name + R"(", "values": [")" +
                                     name + R"("]}]})";
    WriteFile(dir_ + "names.json", manifestText);
    const std::string write64 = "write --uninstaller '" + dir_ + "x64.exe' --manifest '" + dir_ + "names.json'" +
                                " --inner-step 1 --inner-base 2 --outer-step 3 --outer-base 4 --output '" + dir_;
    PackRun written = Pack(write64 + "names.exe'");
    ASSERT_EQ(0, written.exitCode) << written.err;
    EXPECT_EQ("", written.err);
    Manifest manifest;
    std::vector<Diagnostic> diagnostics;
    ASSERT_TRUE(ReadManifest(manifestText, 65001, manifest, diagnostics));
    EXPECT_EQ("C:\\" + name + "\\a.txt", manifest.contents.files.at(0));
    EXPECT_EQ(AttachPayload(Image(pe_fixture::Shape64()), WrapPayload(ComposeScript(manifest.contents), 1, 2, 3, 4)),
              ReadFile(dir_ + "names.exe"));
    PackRun inspect = Pack("inspect '" + dir_ + "names.exe'");
    EXPECT_EQ(0, inspect.exitCode) << inspect.out;
    EXPECT_NE(std::string::npos, inspect.out.find("program: a 64-bit Windows GUI program for x64")) << inspect.out;
    EXPECT_NE(std::string::npos, inspect.out.find("code page: UTF-8")) << inspect.out;

    PackRun refused = Pack(WriteArguments("names.json", "names32.exe") + " --codepage 1252");
    EXPECT_EQ(2, refused.exitCode);
    EXPECT_NE(std::string::npos, refused.err.find("character U+4EA7")) << refused.err;
    EXPECT_NE(std::string::npos, refused.err.find("has no byte in code page 1252")) << refused.err;
    EXPECT_FALSE(Exists(dir_ + "names32.exe"));

    // manifest text, options, the warning that must stand (or "" for none)
    struct Case {
        std::string manifest, options, warning;
    } cases[] = {
        {R"({"productName": "Caf\u00e9", "files": ["C:\\Caf\u00e9\\a.txt"]})", " --codepage 1252",
         "--codepage 1252 for a 64-bit stub: its names outside ASCII match only while"},
        {R"({"productName": "Plain", "files": ["C:\\Plain\\a.txt"]})", " --codepage 1252", ""},
        {R"({"productName": "Plain", "files": ["C:\\Windows\\SysWOW64\\plain.dll"]})", "",
         "a 64-bit stub lists SysWOW64"},
        {R"({"productName": "Plain", "registry": [{"key": "HKLM\\Software\\WOW6432Node\\Plain"}]})", "",
         "a 64-bit stub lists Wow6432Node"},
        {R"({"productName": "Plain", "files": ["C:\\Windows\\System32\\plain.dll"]})", "", ""},
    };
    for (const Case& c : cases) {
        WriteFile(dir_ + "case.json", c.manifest);
        PackRun run = Pack("write --uninstaller '" + dir_ + "x64.exe' --manifest '" + dir_ + "case.json' --output '" + dir_ +
                           "case.exe'" + c.options);
        EXPECT_EQ(0, run.exitCode) << c.manifest << "\n" << run.err;
        if (c.warning.empty())
            EXPECT_EQ("", run.err) << c.manifest;
        else
            EXPECT_NE(std::string::npos, run.err.find("warning: " + c.warning)) << c.manifest << "\n" << run.err;
    }
}

TEST_F(CorvelPackTest, RefusedWritesLeaveEveryFileAsItWas) {
    WriteFile(dir_ + "good.json", kManifest);
    ImageShape console, x64, wide;
    console.subsystem = 3;
    x64.machine = 0x8664;
    wide.magic = 0x20B;
    WriteFile(dir_ + "empty.exe", "");
    WriteFile(dir_ + "manifest.exe", kManifest);
    WriteFile(dir_ + "cut.exe", Image().substr(0, 0x300));
    WriteFile(dir_ + "console.exe", Image(console));
    WriteFile(dir_ + "x64.exe", Image(x64));
    WriteFile(dir_ + "wide.exe", Image(wide));
    WriteFile(dir_ + "tail.exe", Image() + "trailing bytes");
    WriteFile(dir_ + "dup.json", "{\n  \"productName\": \"P\",\n  \"files\": [\"C:\\\\a\"],\n  \"files\": []\n}\n");
    WriteFile(dir_ + "warned.json", R"({"productName": "P", "files": ["rel"]})");
    ASSERT_EQ(0, link((dir_ + "uninstaller.exe").c_str(), (dir_ + "hardlink.exe").c_str()));
    ASSERT_EQ(0, symlink((dir_ + "good.json").c_str(), (dir_ + "symlink.json").c_str()));
    ASSERT_EQ(0, mkfifo((dir_ + "fifo").c_str(), 0600));
    ASSERT_EQ(0, mkdir((dir_ + "subdir").c_str(), 0700));
    const std::string before = Snapshot(dir_);

    auto write = [&](const std::string& stub, const std::string& manifest, const std::string& output) {
        return "write --uninstaller '" + dir_ + stub + "' --manifest '" + dir_ + manifest + "' --output '" +
               (output[0] == '/' ? output : dir_ + output) + "'";
    };
    // arguments, then what stderr must hold (a FILE:LINE:COLUMN place where there is one)
    struct Case {
        std::string arguments, message;
    } cases[] = {
        {write("uninstaller.exe", "good.json", "uninstaller.exe"), "uninstaller.exe is the same file as the input"},
        {write("uninstaller.exe", "good.json", "good.json"), "good.json is the same file as the input"},
        {write("uninstaller.exe", "good.json", "hardlink.exe"), "hardlink.exe is the same file as the input"},
        {write("uninstaller.exe", "good.json", "symlink.json"), "symlink.json is the same file as the input"},
        {write("uninstaller.exe", "good.json", "fifo"), "fifo exists and is not a regular file but a FIFO"},
        {write("uninstaller.exe", "good.json", "/dev/null"), "/dev/null exists and is not a regular file but a device"},
        {write("uninstaller.exe", "good.json", "subdir"), "subdir exists and is not a regular file but a directory"},
        {write("empty.exe", "good.json", "o.exe"), "empty.exe: is empty"},
        {write("manifest.exe", "good.json", "o.exe"), "manifest.exe: is a JSON file, not a program"},
        {write("cut.exe", "good.json", "o.exe"), "cut.exe: is cut short: its sections end at byte 1024 but the file holds 768"},
        {write("console.exe", "good.json", "o.exe"), "console.exe: is a console program"},
        {write("x64.exe", "good.json", "o.exe"), "x64.exe: is a 32-bit program for x64, not for i386"},
        {write("wide.exe", "good.json", "o.exe"), "wide.exe: is a 64-bit (PE32+) program for i386"},
        {write("tail.exe", "good.json", "o.exe"), "tail.exe: holds 14 bytes after its sections that are no payload"},
        {write("uninstaller.exe", "dup.json", "o.exe"),
         dir_ + "dup.json:4:3: error: duplicate key \"files\"; it first stands at line 3, column 3"},
        {write("uninstaller.exe", "warned.json", "o.exe") + " --werror",
         dir_ + "warned.json:1:32: warning: files[0]: \"rel\" is not a full path"},
        {write("uninstaller.exe", "good.json", "o.exe") + " --codepage 65001", "--codepage: expected one of 874, 932"},
    };
    for (const Case& c : cases) {
        PackRun run = Pack(c.arguments);
        EXPECT_EQ(2, run.exitCode) << c.arguments << "\n" << run.err;
        EXPECT_NE(std::string::npos, run.err.find(c.message)) << c.arguments << "\n" << run.err;
        EXPECT_EQ(before, Snapshot(dir_)) << c.arguments;
    }
    struct stat null;
    ASSERT_EQ(0, stat("/dev/null", &null));
    EXPECT_TRUE(S_ISCHR(null.st_mode));

    // The same warning without --werror: written.
    PackRun warned = Pack(write("uninstaller.exe", "warned.json", "o.exe"));
    EXPECT_EQ(0, warned.exitCode) << warned.err;
}

// Names beside the output that someone may have planted, a link and a file, and an input that
// bears the name the output was once written under (OUTPUT.new): none is followed, written, moved
// or deleted, and the output is a file of its own with the stub's permissions.
TEST_F(CorvelPackTest, WritesNothingThroughANamePlantedBesideTheOutput) {
    WriteFile(dir_ + "good.json", kManifest);
    WriteFile(dir_ + "victim.txt", "victim");
    ASSERT_EQ(0, symlink((dir_ + "victim.txt").c_str(), (dir_ + "linked.exe.new").c_str()));
    WriteFile(dir_ + "planted.exe.new", "planted");
    WriteFile(dir_ + "stub.exe.new", Image());
    ASSERT_EQ(0, chmod((dir_ + "uninstaller.exe").c_str(), 0750));
    ASSERT_EQ(0, chmod((dir_ + "stub.exe.new").c_str(), 0710));
    const std::vector<std::string> before = DirectoryEntries(dir_);
    auto expectPlantsAsTheyWere = [&] {
        char target[4096] = {};
        EXPECT_EQ("victim", ReadFile(dir_ + "victim.txt"));
        EXPECT_LT(0, readlink((dir_ + "linked.exe.new").c_str(), target, sizeof target - 1));
        EXPECT_EQ(dir_ + "victim.txt", target);
        EXPECT_EQ("planted", ReadFile(dir_ + "planted.exe.new"));
        EXPECT_TRUE(ReadFile(dir_ + "stub.exe.new") == Image());
    };
    // stub, output, the output's permissions
    struct Case {
        const char *stub, *output;
        mode_t mode;
    } cases[] = {
        {"uninstaller.exe", "linked.exe", 0750},
        {"uninstaller.exe", "planted.exe", 0750},
        {"stub.exe.new", "stub.exe", 0710},
    };
    for (const Case& c : cases) {
        const std::string output = dir_ + c.output;
        for (const char* round : {"new", "replaced"}) {
            SCOPED_TRACE(output + " " + round);
            PackRun run = Pack("write --uninstaller '" + dir_ + c.stub + "' --manifest '" + dir_ +
                               "good.json' --output '" + output + "'");
            EXPECT_EQ(0, run.exitCode) << run.err;
            struct stat info;
            ASSERT_EQ(0, lstat(output.c_str(), &info));
            EXPECT_TRUE(S_ISREG(info.st_mode));
            EXPECT_EQ(c.mode, info.st_mode & 0777);
            expectPlantsAsTheyWere();
        }
        remove(output.c_str());
        EXPECT_EQ(before, DirectoryEntries(dir_));
    }
}

TEST_F(CorvelPackTest, StubThatCarriesAPayloadHasItReplaced) {
    WriteFile(dir_ + "good.json", kManifest);
    ASSERT_EQ(0, Pack(WriteArguments("good.json", "first.exe")).exitCode);
    // Spelled out in full because WriteArguments has uninstaller.exe as its fixed stub, while this
    // run takes the result of the first one.
    PackRun again = Pack("write --uninstaller '" + dir_ + "first.exe' --manifest '" + dir_ + "good.json' --output '" + dir_ +
                         "second.exe' --inner-step 1 --inner-base 2 --outer-step 3 --outer-base 4");
    ASSERT_EQ(0, again.exitCode) << again.err;
    EXPECT_NE(std::string::npos, again.err.find("first.exe already carries a payload; it is replaced, not nested"));
    Manifest manifest;
    std::vector<Diagnostic> diagnostics;
    ASSERT_TRUE(ReadManifest(kManifest, 1252, manifest, diagnostics));
    // The expected file starts from the bare image. If the new payload were put behind the old
    // one, the first payload and its offset would still be in the output and the bytes would
    // differ.
    EXPECT_EQ(AttachPayload(Image(), WrapPayload(ComposeScript(manifest.contents), 1, 2, 3, 4)),
              ReadFile(dir_ + "second.exe"));
}

TEST_F(CorvelPackTest, DefinesAreTextAndAnUnusedOneIsANoteThatWerrorLeavesAlone) {
    WriteFile(dir_ + "m.json", R"({"productName": "P", "files": ["${APP}\\logger.exe"], "directories": ["${APP}"]})");
    PackRun write = Pack(WriteArguments("m.json", "u.exe") +
                         " --werror --define 'APP=C:\\Program Files\\Caf\xC3\xA9 Logger' --define SPARE=1");
    ASSERT_EQ(0, write.exitCode) << write.err;
    EXPECT_EQ(dir_ + "m.json: note: --define SPARE is not used: no placeholder ${SPARE} in the manifest\n", write.err);
    // The value's e-acute is the one byte 0xE9 of code page 1252, shown again as text.
    PackRun inspect = Pack("inspect '" + dir_ + "u.exe'");
    EXPECT_NE(std::string::npos, inspect.out.find("[0] \"C:\\\\Program Files\\\\Caf\xC3\xA9 Logger\\\\logger.exe\"\n"))
        << inspect.out;
    EXPECT_EQ(std::string::npos, inspect.out.find("\xC3\x83")) << inspect.out;  // no UTF-8 taken for two characters
}

// An input of 1 GiB or more (a sparse file, which takes no room) is refused before it is read,
// with the file and the reason: exit 3, nothing written.
TEST_F(CorvelPackTest, InputsOfAGibibyteOrMoreAreRefused) {
    WriteFile(dir_ + "good.json", R"({"productName": "P"})");
    for (const char* name : {"large", "huge"}) {
        WriteFile(dir_ + name, "");
        ASSERT_EQ(0, truncate((dir_ + name).c_str(), std::string(name) == "large" ? 1ll << 30 : 5ll << 30));
    }
    const std::string uninstaller = dir_ + "uninstaller.exe", output = dir_ + "out.exe";
    const struct {
        std::string arguments, file;
    } cases[] = {
        {"write --uninstaller '" + uninstaller + "' --manifest '" + dir_ + "large' --output '" + output + "'", "large"},
        {"write --uninstaller '" + uninstaller + "' --manifest '" + dir_ + "huge' --output '" + output + "'", "huge"},
        {"write --uninstaller '" + dir_ + "large' --manifest '" + dir_ + "good.json' --output '" + output + "'", "large"},
        {"write --uninstaller '" + uninstaller + "' --script '" + dir_ + "huge' --output '" + output + "'", "huge"},
        {"inspect '" + dir_ + "large'", "large"},
        {"inspect --json '" + dir_ + "huge'", "huge"},
    };
    for (const auto& c : cases) {
        PackRun run = Pack(c.arguments);
        EXPECT_EQ(3, run.exitCode) << c.arguments << "\n" << run.err;
        const std::string size = c.file == "large" ? "1073741824" : "5368709120";
        EXPECT_EQ("corvel-pack: cannot read " + dir_ + c.file + ": it holds " + size +
                      " bytes; corvel-pack reads files of less than 1 GiB\n",
                  run.err)
            << c.arguments;
        EXPECT_EQ("", run.out) << c.arguments;
        EXPECT_FALSE(Exists(output)) << c.arguments;
    }
}

TEST_F(CorvelPackTest, VersionAndScan) {
    PackRun version = Pack("--version");
    EXPECT_EQ(0, version.exitCode);
    EXPECT_EQ(std::string("corvel-pack ") + CORVEL_VERSION_STRING + "\n", version.out);

    ASSERT_EQ(0, system(("mkdir -p '" + dir_ + "stage/bin/plugins' '" + dir_ + "stage/empty' && touch '" + dir_ +
                         "stage/readme.txt' '" + dir_ + "stage/bin/app.exe' '" + dir_ + "stage/bin/plugins/p.dll'")
                            .c_str()));
    PackRun scan = Pack("scan '" + dir_ + "stage' --root 'C:\\Program Files\\${PRODUCT}\\'");
    ASSERT_EQ(0, scan.exitCode) << scan.err;
    EXPECT_EQ(R"({
  "files": [
    "C:\\Program Files\\${PRODUCT}\\bin\\app.exe",
    "C:\\Program Files\\${PRODUCT}\\bin\\plugins\\p.dll",
    "C:\\Program Files\\${PRODUCT}\\readme.txt"
  ],
  "directories": [
    "C:\\Program Files\\${PRODUCT}\\bin\\plugins",
    "C:\\Program Files\\${PRODUCT}\\bin",
    "C:\\Program Files\\${PRODUCT}\\empty",
    "C:\\Program Files\\${PRODUCT}"
  ]
}
)",
              scan.out);
    // With the product's name and its keys, a whole manifest: write takes it as it is.
    PackRun product = Pack("scan '" + dir_ + "stage' --root 'C:\\Program Files\\Caf\xC3\xA9' --product 'Caf\xC3\xA9 Logger'"
                           " --key 'HKCU\\Software\\Caf\xC3\xA9' --key 'HKLM\\Software\\Microsoft\\Windows\\CurrentVersion"
                           "\\Uninstall\\Cafe'");
    ASSERT_EQ(0, product.exitCode) << product.err;
    EXPECT_EQ(0u, product.out.find("{\n  \"productName\": \"Caf\xC3\xA9 Logger\",\n  \"files\": [\n")) << product.out;
    EXPECT_NE(std::string::npos,
              product.out.find("  ],\n  \"registry\": [\n    {\"key\": \"HKCU\\\\Software\\\\Caf\xC3\xA9\"},\n"))
        << product.out;
    WriteFile(dir_ + "scanned.json", product.out);
    PackRun write = Pack(WriteArguments("scanned.json", "scanned.exe") + " --werror");
    EXPECT_EQ(0, write.exitCode) << write.err;
    EXPECT_EQ("", write.err);
    EXPECT_EQ(3, Pack("scan '" + dir_ + "missing' --root C:\\X").exitCode);
    EXPECT_EQ(2, Pack("scan '" + dir_ + "stage'").exitCode);
}

// Random contents whose every name some manifest can spell: characters of the code page (single
// bytes, or a lead byte with its second byte, 0x5C among them) and bytes that are none.
class RandomContents {
public:
    // The engine's number sequence is fixed by its seed, so a failing case can be repeated from
    // the seed in its name when the same standard library is used.
    RandomContents(unsigned seed, unsigned codePage) : random_(seed), codePage_(codePage) {}

    // All parts draw from one random sequence, so adding, removing or moving a draw changes
    // whatever the same seed produces after it.
    ScriptContents Make() {
        ScriptContents c;
        c.productName = Text(1, 12);
        // The code and the program are either both set or both left empty.
        if (Pick(2)) {
            c.preUninstallCode = Pick(2) ? "1" : "100";
            c.preUninstallProgram = "C:\\" + Text(0, 20);
        }
        // Up to five draws per list. Seven in eight are paths below C:\, the others are texts of 0
        // to 3 characters, so short and empty entries occur too. A repeated text is dropped, which
        // can leave a list shorter than the number drawn.
        for (std::vector<std::string>* list : {&c.sharedFiles, &c.files, &c.directories})
            for (unsigned i = Pick(6); i > 0; --i) AddOnce(*list, Pick(8) ? "C:\\" + Text(0, 40) : Text(0, 3));
        // Holds the second path of each record. A record is added just when that path is new, so
        // targets.back() is the path added a moment ago.
        std::vector<std::string> targets;
        for (unsigned i = Pick(3); i > 0; --i)
            if (AddOnce(targets, "C:\\" + Text(1, 20)))
                c.backups.push_back(BackupRecordEntry{"C:\\" + Text(1, 20), targets.back(), Number(), Number(), Number(),
                                                      Number()});
        for (int r = 0; r < kRootCount; ++r) {
            if (Pick(4) == 0) c.roots[r].values = Values();
            c.roots[r].subkeys = Keys(3);
        }
        return c;
    }

private:
    // The writer lists a text once, comparing A-Z ignoring case byte by byte.
    static std::string Folded(const std::string& text) {
        // Works on single bytes, so a second byte from 0x61 to 0x7A within a double-byte character
        // is folded as well: 81 61 and 81 41 count as the same text.
        std::string folded = text;
        for (char& c : folded)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        return folded;
    }
    // textOf picks the text to compare out of an item, so one search serves strings, registry
    // values and keys. Inside this template the parameter Text hides the member function of that
    // name.
    template <typename List, typename Text>
    static bool Listed(const List& list, const std::string& text, Text textOf) {
        for (const auto& item : list)
            if (Folded(textOf(item)) == Folded(text)) return true;
        return false;
    }
    static bool AddOnce(std::vector<std::string>& list, const std::string& text) {
        if (Listed(list, text, [](const std::string& s) { return s; })) return false;
        list.push_back(text);
        return true;
    }

    // Gives a number from 0 to n - 1, so Pick(4) == 0 holds one time in four. n must be at least
    // 1, because n - 1 wraps around for 0.
    unsigned Pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(random_); }
    // Two numbers in three are below 100, the others come from the full 32-bit range and can have
    // up to ten digits.
    uint32_t Number() { return Pick(3) ? Pick(100) : static_cast<uint32_t>(random_()); }

    // least and most count characters, not bytes: a double-byte character adds two bytes for one
    // count.
    std::string Text(unsigned least, unsigned most) {
        std::string text;
        for (unsigned n = least + Pick(most - least + 1); n > 0; --n) {
            unsigned kind = Pick(10);
            if (kind < 6) {
                // Sixteen characters to match Pick(16). A dollar sign can occur, but an opening
                // brace cannot follow it, so the text never spells a placeholder by chance.
                text += "abcXYZ 09._-()$\\"[Pick(16)];
            } else {
                uint8_t byte = static_cast<uint8_t>(0x80 + Pick(128));
                text += static_cast<char>(byte);
                // A lead byte must not stand alone, so a second byte follows at once. Three in
                // four come from 0x40 to 0xFC, valid or not; the rest are 0x5C, the backslash byte
                // that a bytewise reader would take for a separator.
                if (IsLeadByte(codePage_, byte)) text += static_cast<char>(Pick(4) ? 0x40 + Pick(0xBD) : 0x5C);
            }
        }
        // The writer ends lines with CR LF and the reader finds sections by "Name:" CR LF.
        if (!text.empty() && text.back() == ':') text.back() = '.';
        return text;
    }

    // A backslash would split a key name in two, so it becomes an underscore. Stepping by whole
    // characters leaves a 0x5C that is the second byte of a character alone.
    std::string Name() {
        std::string name = Text(1, 8);
        for (size_t i = 0; i < name.size(); i = NextCharacter(codePage_, name, i))
            if (name[i] == '\\') name[i] = '_';
        return name;
    }

    std::vector<RegistryValueEntry> Values() {
        std::vector<RegistryValueEntry> values;
        for (unsigned i = Pick(3); i > 0; --i) {
            // One name in five is empty, which in the registry means the default value of the key.
            // The flag is mostly 1, otherwise drawn from 0 to 2.
            RegistryValueEntry value{Pick(5) ? Name() : "", Pick(3) ? 1u : Pick(3)};
            if (!Listed(values, value.name, [](const RegistryValueEntry& v) { return v.name; })) values.push_back(value);
        }
        return values;
    }

    // depth limits the nesting. With at most two keys per level, Keys(3) gives no more than 2 + 4
    // + 8 = 14 keys under one root.
    std::vector<RegistryKeyEntry> Keys(int depth) {
        std::vector<RegistryKeyEntry> keys;
        if (depth == 0) return keys;
        for (unsigned i = Pick(3); i > 0; --i) {
            // Braces evaluate their parts from left to right, so flag, name, values and subkeys
            // are drawn in a fixed order, even when the finished key is then dropped as a
            // duplicate.
            RegistryKeyEntry key{Pick(3), Name(), Values(), Keys(depth - 1)};
            // Siblings whose names differ only in case are one key to the registry.
            if (!Listed(keys, key.name, [](const RegistryKeyEntry& k) { return k.name; })) keys.push_back(key);
        }
        return keys;
    }

    std::mt19937 random_;
    unsigned codePage_;
};

// manifest -> write -> inspect --json -> write: the same file, byte for byte.
TEST_F(CorvelPackTest, ManifestsComeBackFromInspectAndWriteTheSameFile) {
    struct Case {
        std::string name, manifest;
        unsigned codePage;
    };
    std::vector<Case> cases = {{"sample", ReadFile(std::string(CORVEL_SOURCE_DIR) + "/docs/examples/sample-product.json"), 1252}};
    // Fourteen code pages and 28 seeds, so seed % 14 uses each code page twice. Seed 1 takes index
    // 1, code page 932, and seed 14 takes index 0, code page 1252.
    const unsigned codePages[] = {1252, 932, 936, 949, 950, 874, 1250, 1251, 1253, 1254, 1255, 1256, 1257, 1258};
    for (unsigned seed = 1; seed <= 28; ++seed) {
        unsigned codePage = codePages[seed % 14];
        cases.push_back(Case{"random " + std::to_string(seed) + " in " + std::to_string(codePage),
                             ManifestJson(RandomContents(seed, codePage).Make(), codePage, nullptr), codePage});
    }
    for (const Case& c : cases) {
        WriteFile(dir_ + "m.json", c.manifest);
        PackRun first = Pack(WriteArguments("m.json", "first.exe") + " --inner-step 7 --inner-base 0 --outer-step 0x80 --outer-base 255");
        ASSERT_EQ(0, first.exitCode) << c.name << "\n" << first.err << c.manifest;
        // The code page is given so that the script's bytes turn back into the characters they
        // came from.
        PackRun inspect = Pack("inspect --json --codepage " + std::to_string(c.codePage) + " '" + dir_ + "first.exe'");
        ASSERT_EQ(0, inspect.exitCode) << c.name << "\n" << inspect.err << inspect.out;
        WriteFile(dir_ + "back.json", inspect.out);
        // No step, base or code page is passed here although the first run fixed its layer bytes,
        // so the files can be equal only if the inspected manifest carries those settings along.
        PackRun second = Pack(WriteArguments("back.json", "second.exe"));
        ASSERT_EQ(0, second.exitCode) << c.name << "\n" << second.err;
        EXPECT_EQ(ReadFile(dir_ + "first.exe"), ReadFile(dir_ + "second.exe")) << c.name;
    }
}

TEST_F(CorvelPackTest, InspectJsonShowsWhatItCouldReadAndSaysWhatNoManifestExpresses) {
    const std::string stub = Image();
    // Thirty-two zero bytes are taken as a registry tree without keys or values. Cut to 20 bytes,
    // the tree fails at offset 20, where the next number would begin.
    const std::string tree(32, '\0');
    // The leading CR LF ends the product name line; the five headers follow with no entries
    // between them.
    const std::string kSections = "\r\nShared:\r\nBackups:\r\nFiles:\r\nDirectories:\r\nRegistry:\r\n";
    // the script, then the error inspect --json must give (and "" when it must accept it)
    struct Case {
        std::string script, error;
    } cases[] = {
        {std::string("P\0\0", 3) + kSections + tree, ""},
        {std::string("P\0\0\0x", 5) + kSections + tree,
         "the script differs from what any manifest writes from byte 3"},
        {"P\r\nShared:\r\nBackups:\r\nb\tt\t1\t2\r\nFiles:\r\nDirectories:\r\nRegistry:\r\n" + tree,
         "backups[0]: \"b\\tt\\t1\\t2\" is no record of two paths and four plain numbers"},
        {"P\r\nShared:\r\nBackups:\r\nFiles:\r\nC:\\a\r\nDirectories:\r\nRegistry:\r\n" + tree.substr(0, 20),
         "registry tree: a number cut short at offset 20"},
        {"P\r\nShared:\r\nFiles:\r\nDirectories:\r\nRegistry:\r\n", "the five section headers do not stand once each"},
    };
    for (const Case& c : cases) {
        WriteFile(dir_ + "case.exe", AttachPayload(stub, WrapPayload(c.script, 1, 2, 3, 4)));
        PackRun run = Pack("inspect --json '" + dir_ + "case.exe'");
        EXPECT_EQ(c.error.empty() ? 0 : 1, run.exitCode) << c.script << run.err;
        // Searching for an empty string gives position 0, so the accepted case passes here
        // whatever stands on standard error.
        EXPECT_NE(std::string::npos, run.err.find(c.error)) << run.err;
        // What could be read is still there, in a form the reader takes.
        Manifest manifest;
        std::vector<Diagnostic> diagnostics;
        // Even a run that exits with 1 has to leave a well-formed manifest on standard output,
        // with the product name in it.
        EXPECT_TRUE(ReadManifest(run.out, 0, manifest, diagnostics)) << run.out;
        EXPECT_EQ("P", manifest.contents.productName) << run.out;
    }
    // Layers that fail their check: only the code page could be read.
    WriteFile(dir_ + "case.exe", stub + "0123456789abcdef");
    PackRun run = Pack("inspect --json '" + dir_ + "case.exe'");
    EXPECT_EQ(1, run.exitCode);
    EXPECT_NE(std::string::npos, run.out.find("\"codePage\": 1252")) << run.out;
}

// The second manifest repeats b.txt in other letter case. The merged list keeps one entry in the
// earlier spelling, and new files follow the earlier ones. Among directories the new plugins
// directory comes before C:\Demo, its parent.
TEST_F(CorvelPackTest, MergeWritesTheUnionOfAnEarlierUninstallerAndTheManifest) {
    WriteFile(dir_ + "first.json", R"({"productName": "Demo", "files": ["C:\\Demo\\a.exe", "C:\\Demo\\b.txt"],
        "directories": ["C:\\Demo"]})");
    WriteFile(dir_ + "second.json", R"({"productName": "Demo", "files": ["c:\\demo\\B.TXT", "${APP}\\c.dll"],
        "directories": ["${APP}\\plugins", "C:\\Demo"]})");
    WriteFile(dir_ + "other.json", R"({"productName": "Other"})");
    ASSERT_EQ(0, Pack(WriteArguments("first.json", "first.exe")).exitCode);
    std::string merge = " --merge '" + dir_ + "first.exe'";
    // The value passes through two layers of escaping: C++ turns the four backslashes into two,
    // and the unquoted shell word turns those into one, so the tool receives APP=C:\Demo.
    PackRun merged = Pack(WriteArguments("second.json", "merged.exe") + " --define APP=C:\\\\Demo" + merge);
    ASSERT_EQ(0, merged.exitCode) << merged.err;
    PackRun inspect = Pack("inspect '" + dir_ + "merged.exe'");
    for (const char* line : {"  [0] \"C:\\\\Demo\\\\a.exe\"\n  [1] \"C:\\\\Demo\\\\b.txt\"\n  [2] \"C:\\\\Demo\\\\c.dll\"\n",
                             "  [0] \"C:\\\\Demo\\\\plugins\"\n  [1] \"C:\\\\Demo\"\n"})
        EXPECT_NE(std::string::npos, inspect.out.find(line)) << "missing: " << line << "\nin:\n" << inspect.out;

    struct Case {
        std::string arguments;
        int exitCode;
        const char* message;
    } cases[] = {
        {WriteArguments("other.json", "x.exe") + merge, 2, "is for \"Demo\", not for \"Other\""},
        {WriteArguments("first.json", "x.exe") + " --merge '" + dir_ + "uninstaller.exe'", 3, "uninstaller.exe: the payload offset"},
        {WriteArguments("first.json", "x.exe") + " --merge '" + dir_ + "absent.exe'", 3, "cannot read"},
        {"write --uninstaller '" + dir_ + "uninstaller.exe' --script '" + dir_ + "first.json' --output '" + dir_ +
             "x.exe'" + merge,
         2, "--merge needs --manifest"},
        // The Linux build knows no system names.
        {WriteArguments("second.json", "x.exe"), 2, "files[1]: ${APP} has no value"},
    };
    // Refused content and options exit with 2; an earlier uninstaller that cannot be read or has
    // no usable payload exits with 3. In no case may x.exe appear.
    for (const Case& c : cases) {
        PackRun run = Pack(c.arguments);
        EXPECT_EQ(c.exitCode, run.exitCode) << c.arguments;
        EXPECT_NE(std::string::npos, run.err.find(c.message)) << run.err;
        EXPECT_FALSE(Exists(dir_ + "x.exe"));
    }
}

}  // namespace
