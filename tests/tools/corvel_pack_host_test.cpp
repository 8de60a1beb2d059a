// corvel-pack run as a program: what it writes, what it prints, how it exits.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "info/payload.h"
#include "info/payload_writer.h"
#include "tests/tools/pe_fixture.h"
#include "tools/corvel_pack/manifest.h"

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

bool Exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

std::vector<std::string> DirectoryEntries(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    while (dirent* entry = dir ? readdir(dir) : nullptr)
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") names.push_back(entry->d_name);
    if (dir) closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

struct PackRun {
    int exitCode;
    std::string out, err;
};

class CorvelPackTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = testing::TempDir() + "corvel-pack-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(&pattern[0]));
        dir_ = pattern + "/";
        WriteFile(dir_ + "uninstaller.exe", MakeProgram());
    }
    void TearDown() override { EXPECT_EQ(0, system(("rm -rf '" + dir_ + "'").c_str())); }

    PackRun Pack(const std::string& arguments) {
        std::string command = std::string(CORVEL_PACK_PATH) + " " + arguments + " >'" + dir_ + "stdout' 2>'" + dir_ +
                              "stderr'";
        int status = system(command.c_str());
        PackRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(dir_ + "stdout"), ReadFile(dir_ + "stderr")};
        remove((dir_ + "stdout").c_str());
        remove((dir_ + "stderr").c_str());
        return run;
    }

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
    PackRun write = Pack(WriteArguments("product.json", "uninst.exe") +
                     " --inner-step 1 --inner-base 0x02 --outer-step 255 --outer-base 0");
    ASSERT_EQ(0, write.exitCode) << write.err;
    EXPECT_EQ(dir_ + "product.json:5:35: warning: files[1]: \"ab\" is shorter than 3 bytes; the uninstaller passes over "
              "it\n",
              write.err);

    Manifest manifest;
    std::vector<Diagnostic> diagnostics;
    ASSERT_TRUE(ReadManifest(kManifest, 1252, manifest, diagnostics));
    EXPECT_EQ(AttachPayload(ReadFile(dir_ + "uninstaller.exe"), WrapPayload(ComposeScript(manifest.contents), 1, 2, 255, 0)),
              ReadFile(dir_ + "uninst.exe"));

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
    EXPECT_NE(std::string::npos, run.err.find("cannot write")) << run.err;
}

TEST_F(CorvelPackTest, CommandLineMistakesExitWithUsage) {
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

    PackRun help = Pack("--help");
    EXPECT_EQ(0, help.exitCode);
    EXPECT_EQ(0u, help.out.find("usage: corvel-pack write")) << help.out;
}

TEST_F(CorvelPackTest, InspectExitsOneWhenTheUninstallerWouldRefuse) {
    WriteFile(dir_ + "good.json", kManifest);
    ASSERT_EQ(0, Pack(WriteArguments("good.json", "good.exe")).exitCode);
    const std::string good = ReadFile(dir_ + "good.exe");
    const size_t payloadEnd = good.size() - 4;

    const size_t payloadStart = MakeProgram().size();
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
        {"short payload", AttachPayload(good.substr(0, payloadStart), "\x01\x02\x03\x04"),
         "error: outer layer: 4 bytes, fewer than its 10-byte trailer"},
    };
    for (const Case& c : cases) {
        WriteFile(dir_ + "case.exe", c.bytes);
        PackRun run = Pack("inspect '" + dir_ + "case.exe'");
        EXPECT_EQ(1, run.exitCode) << c.what;
        EXPECT_NE(std::string::npos, run.out.find(c.error)) << c.what << "\n" << run.out;
    }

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

}  // namespace

TEST_F(CorvelPackTest, MergeWritesTheUnionOfAnEarlierUninstallerAndTheManifest) {
    WriteFile(dir_ + "first.json", R"({"productName": "Demo", "files": ["C:\\Demo\\a.exe", "C:\\Demo\\b.txt"],
        "directories": ["C:\\Demo"]})");
    WriteFile(dir_ + "second.json", R"({"productName": "Demo", "files": ["c:\\demo\\B.TXT", "${APP}\\c.dll"],
        "directories": ["${APP}\\plugins", "C:\\Demo"]})");
    WriteFile(dir_ + "other.json", R"({"productName": "Other"})");
    ASSERT_EQ(0, Pack(WriteArguments("first.json", "first.exe")).exitCode);
    std::string merge = " --merge '" + dir_ + "first.exe'";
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
    for (const Case& c : cases) {
        PackRun run = Pack(c.arguments);
        EXPECT_EQ(c.exitCode, run.exitCode) << c.arguments;
        EXPECT_NE(std::string::npos, run.err.find(c.message)) << run.err;
        EXPECT_FALSE(Exists(dir_ + "x.exe"));
    }
}
