// corvel-pack write on a stub signed with osslsigncode and a certificate made for the test: the
// result verifies in each form, inspect says where the payload is, a payload replaced in the
// signed, packed file verifies too, and a signature that cannot be kept is refused.
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/pe_fixture.h"

namespace {

// Runs the corvel-pack program on a really signed stub and has osslsigncode judge the result. The
// suite's setup makes one temporary directory with a key, a certificate, a plain and a signed stub
// and two manifests, which both tests share. Shell runs each command in that directory, so files
// go by bare names there, while ReadFile, WriteFile and Exists need dir_ in front. Tests must
// leave the shared inputs unchanged and write their outputs under other names.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream closes at the end of the statement, so the bytes are on file before the
// next command reads them.
void WriteFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

bool Exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// exitCode is -1 when the shell did not exit normally, for instance when a signal ended it.
struct ToolRun {
    int exitCode;
    std::string out;  // stdout and stderr
};

class SignedPackTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // mkdtemp replaces the six X's in place, so it needs a writable buffer, and pattern holds
        // the real name afterwards.
        std::string pattern = testing::TempDir() + "corvel-signed-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(&pattern[0]));
        dir_ = pattern + "/";
        // With -nodes the key has no passphrase, so signing never waits for input. The certificate
        // is self-signed and can therefore serve as its own authority when verifying.
        ASSERT_EQ(0, Shell("openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 "
                           "-subj '/CN=Corvel Test Signer'").exitCode);
        WriteFile(dir_ + "stub.exe", pe_fixture::Image());
        ToolRun sign = Shell("osslsigncode sign -certs cert.pem -key key.pem -n 'Corvel Uninstaller' -in stub.exe -out signed.exe");
        ASSERT_EQ(0, sign.exitCode) << sign.out;
        // In these raw strings the doubled backslashes reach the file as they are, as JSON
        // requires. The product names differ so that inspect's output tells which payload a file
        // holds.
        WriteFile(dir_ + "first.json", R"({"productName": "First", "files": ["C:\\First\\a.txt", "C:\\First\\b.txt"]})");
        WriteFile(dir_ + "second.json", R"({"productName": "Second", "files": ["C:\\Second\\c.txt"]})");
    }
    static void TearDownTestSuite() { EXPECT_EQ(0, system(("rm -rf '" + dir_ + "'").c_str())); }

    static ToolRun Shell(const std::string& command) {
        // The parentheses make the redirection cover the whole command, even one of several parts.
        // Each call overwrites out.txt, so it is read back at once.
        int status = system(("cd '" + dir_ + "' && (" + command + ") >out.txt 2>&1").c_str());
        return ToolRun{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(dir_ + "out.txt")};
    }
    static ToolRun Write(const std::string& stub, const std::string& manifest, const std::string& output,
                     const std::string& form) {
        // The program starts from inside dir_, so a relative CORVEL_PACK_PATH would be looked up
        // there. The step and base numbers are the same in each run, as the comparison of a
        // replaced payload with a fresh one needs equal inputs.
        return Shell(std::string(CORVEL_PACK_PATH) + " write --uninstaller " + stub + " --manifest " + manifest +
                     " --output " + output + " --signature " + form +
                     " --inner-step 1 --inner-base 2 --outer-step 3 --outer-base 4");
    }
    // Verified, and with a valid PE checksum, which osslsigncode only warns about.
    static void ExpectVerifies(const std::string& file) {
        ToolRun verify = Shell("osslsigncode verify -CAfile cert.pem -in " + file);
        EXPECT_EQ(0, verify.exitCode) << verify.out;
        EXPECT_EQ(std::string::npos, verify.out.find("MISMATCH")) << verify.out;
        EXPECT_EQ(std::string::npos, verify.out.find("invalid PE checksum")) << verify.out;
    }

    static std::string dir_;
};

// The setup and helpers are static, so the directory name has to be a static member, defined once
// outside the class.
std::string SignedPackTest::dir_;

TEST_F(SignedPackTest, EachFormVerifiesAndSoDoesAReplacedPayload) {
    // said and where are searched as parts of the combined output. The auto row expects the
    // attribute form, which this signature allows.
    struct Case {
        const char* form;
        const char* said;   // on stderr
        const char* where;  // in inspect's output
    } cases[] = {
        {"auto", "(--signature attribute)", "payload: inside the signature"},
        {"attribute", "(--signature attribute)", "payload: inside the signature"},
        {"table", "(--signature table)", "payload: in the certificate table, after the signature"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        // The file names start with the form, so no row reads what another wrote.
        std::string packed = std::string(c.form) + "-first.exe", again = std::string(c.form) + "-again.exe",
                    fresh = std::string(c.form) + "-fresh.exe";
        ToolRun write = Write("signed.exe", "first.json", packed, c.form);
        ASSERT_EQ(0, write.exitCode) << write.out;
        EXPECT_NE(std::string::npos, write.out.find(c.said)) << write.out;
        ExpectVerifies(packed);
        ToolRun inspect = Shell(std::string(CORVEL_PACK_PATH) + " inspect " + packed);
        EXPECT_EQ(0, inspect.exitCode) << inspect.out;
        // The leading line break ties the match to the start of a line.
        EXPECT_NE(std::string::npos, inspect.out.find("\nsigned: yes")) << inspect.out;
        EXPECT_NE(std::string::npos, inspect.out.find(c.where)) << inspect.out;
        EXPECT_NE(std::string::npos, inspect.out.find("\"First\"")) << inspect.out;

        // The packed file now serves as the stub: its first payload must go, and the signature
        // must still verify with the second in place.
        ASSERT_EQ(0, Write(packed, "second.json", again, c.form).exitCode);
        ExpectVerifies(again);
        ASSERT_EQ(0, Write("signed.exe", "second.json", fresh, c.form).exitCode);
        // Comparing inside EXPECT_TRUE keeps a failure from printing two whole binaries.
        EXPECT_TRUE(ReadFile(dir_ + again) == ReadFile(dir_ + fresh)) << "the replaced payload left traces";
    }
}

TEST_F(SignedPackTest, DropOrRefuseWhatCannotStaySigned) {
    // What an older writer made: the payload after the signature, which then fails.
    ASSERT_EQ(0, Write("signed.exe", "first.json", "attribute.exe", "attribute").exitCode);
    std::string signedStub = ReadFile(dir_ + "signed.exe"), packed = ReadFile(dir_ + "attribute.exe");
    // The attribute form ends with the payload's offset too, so the payload can be cut out of it:
    // with 2000 bytes and offset 1500 it is the 496 bytes before the last four.
    uint32_t offset = pe_fixture::Get32(packed, packed.size() - 4);
    std::string appended = signedStub + packed.substr(offset, packed.size() - 4 - offset) + "####";
    // The payload now starts where the signed stub ends, and the offset has to say so for it to be
    // recognised.
    pe_fixture::Put32(appended, appended.size() - 4, static_cast<uint32_t>(signedStub.size()));
    WriteFile(dir_ + "appended.exe", appended);
    WriteFile(dir_ + "junk.exe", signedStub + "some bytes after the certificate table");

    ToolRun inspect = Shell(std::string(CORVEL_PACK_PATH) + " inspect appended.exe");
    EXPECT_NE(std::string::npos, inspect.out.find("payload: after the certificate table")) << inspect.out;
    EXPECT_NE(std::string::npos, inspect.out.find("warning: the payload stands after the certificate table")) << inspect.out;

    // verifies matters only in rows with exit code 0, as a refused run has no output to check. In
    // the first row the appended payload gives way to one inside the signature, so the file
    // verifies again.
    struct Case {
        const char* stub;
        const char* form;
        int exitCode;
        bool verifies;
        const char* said;
    } cases[] = {
        {"appended.exe", "auto", 0, true, "stays signed"},
        {"junk.exe", "auto", 2, false, "its signature cannot be kept"},
        {"junk.exe", "table", 2, false, "--signature drop writes it unsigned"},
        {"junk.exe", "drop", 0, false, "the output is not signed"},
        {"stub.exe", "attribute", 2, false, "not signed"},
        {"signed.exe", "drop", 0, false, "the output is not signed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stub) + " --signature " + c.form);
        // Form and stub together are unique in the table, so the check that a refused run left no
        // file cannot meet the output of an earlier row.
        std::string output = std::string("out-") + c.form + "-" + c.stub;
        ToolRun write = Write(c.stub, "first.json", output, c.form);
        EXPECT_EQ(c.exitCode, write.exitCode) << write.out;
        EXPECT_NE(std::string::npos, write.out.find(c.said)) << write.out;
        if (c.exitCode != 0) {
            EXPECT_FALSE(Exists(dir_ + output));
            continue;
        }
        // ExpectVerifies would not do here, because for a dropped signature the verification has
        // to fail.
        ToolRun verify = Shell("osslsigncode verify -CAfile cert.pem -in " + output);
        EXPECT_EQ(c.verifies, verify.exitCode == 0) << verify.out;
        ToolRun shown = Shell(std::string(CORVEL_PACK_PATH) + " inspect " + output);
        EXPECT_EQ(0, shown.exitCode) << shown.out;
        EXPECT_NE(std::string::npos, shown.out.find(c.verifies ? "\nsigned: yes" : "\nsigned: no")) << shown.out;
    }
}

}  // namespace
