// The stub as a PE file: its classification, and payloads placed on it in each form, on small
// files made byte by byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/writer/corvel_writer.h"
#include "tools/writer/payload_writer.h"
#include "tests/pe_fixture.h"
#include "tools/writer/pe_image.h"

namespace {

using namespace pe_fixture;

// Builds stub images and payloads as byte strings in memory and checks how corvel_pe_examine
// classifies them and what corvel_pe_place_payload writes. Place runs the writer, Examine tells
// what kind of file came out, and ReadBack takes the payload out again through the offset in the
// last four bytes. For signed stubs, Hashed shows whether the bytes under the signature stayed the
// same. The tests go from classification, through placing in each form and replacing an earlier
// payload, to the refusals. They share no state, only the fixture's builders and these helpers.
const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// facts is not initialised here, so the tests depend on corvel_pe_examine setting what they read.
// That includes payload_place for files it rejects, since the classification test compares it in
// every row.
corvel_pe_facts Examine(const std::string& file) {
    corvel_pe_facts facts;
    corvel_pe_examine(U(file), file.size(), &facts);
    return facts;
}

// A payload whose outer layer is intact, of exactly `bytes` bytes (at least 20).
std::string Payload(size_t bytes, char fill = 'p') {
    // The wrapping takes 20 bytes, so Payload(64) wraps 44 fill bytes. A size below 20 would wrap
    // around in the unsigned subtraction and ask for a huge string.
    return WrapPayload(std::string(bytes - 2 * 10, fill), 7, 11, 13, 17);
}

// Puts the payload after the file, followed by its offset. The four # signs only reserve room for
// that number: with a 1024-byte file and a 64-byte payload, out has 1092 bytes and Put32 writes
// 1024 at 1088.
std::string WithOffset(const std::string& file, const std::string& payload) {
    std::string out = file + payload + "####";
    Put32(out, out.size() - 4, static_cast<uint32_t>(file.size()));
    return out;
}

// Outcome of one placement; file stays empty when the writer refuses at the size query.
struct Placed {
    corvel_pe_result result;
    corvel_pe_place used;
    std::string file;
};

// Calls the writer twice: first without a buffer, to learn the size, then with one of exactly that
// size. CORVEL_PE_BUFFER_TOO_SMALL is therefore the good answer to the first call, and any other
// result is final and returned as it is.
Placed Place(const std::string& stub, const std::string& payload, corvel_pe_form form) {
    Placed p{};
    size_t size = 0;
    p.result = corvel_pe_place_payload(U(stub), stub.size(), U(payload), payload.size(), form, nullptr, 0, &size, &p.used);
    if (p.result != CORVEL_PE_BUFFER_TOO_SMALL) return p;
    p.file.assign(size, '\0');
    p.result = corvel_pe_place_payload(U(stub), stub.size(), U(payload), payload.size(), form,
                                       reinterpret_cast<unsigned char*>(&p.file[0]), size, &size, &p.used);
    return p;
}

// What the uninstaller reads: from the offset in the last 4 bytes up to those bytes.
std::string ReadBack(const std::string& file) {
    // An offset beyond the trailer would make substr throw, so it yields a text that matches no
    // test payload and the comparison fails instead. The file must have at least four bytes, which
    // is why callers first check that placing succeeded.
    uint32_t offset = Get32(file, file.size() - 4);
    return offset <= file.size() - 4 ? file.substr(offset, file.size() - 4 - offset) : std::string("bad offset");
}

// The bytes that a signature's hash covers in these files: all before the table except the
// checksum and the security directory.
std::string Hashed(const std::string& file) {
    const size_t directory = SecurityDirectoryOf(file);
    std::string s = file.substr(0, Get32(file, directory));
    Put32(s, kChecksum, 0);
    Put32(s, directory, 0);
    Put32(s, directory + 4, 0);
    return s;
}

// Changes only the directory entry; the table's bytes stay where they are, so the two can be made
// to disagree.
std::string WithTable(std::string file, uint32_t offset, uint32_t size) {
    Put32(file, kSecurityDirectory, offset);
    Put32(file, kSecurityDirectory + 4, size);
    return file;
}

TEST(PeImageExamine, TellsWhatKindOfFileAStubIs) {
    ImageShape console, dll, wide, arm, pe32OnX64;
    console.subsystem = 3;
    dll.characteristics |= 0x2000;
    wide.magic = 0x020B;
    arm.machine = 0x01C4;
    pe32OnX64.machine = 0x8664;
    ImageShape armWide = Shape64();
    armWide.machine = 0xAA64;
    std::string signed64 = Signed(Image(Shape64()), Signature());
    std::string image = Image();
    std::string payload = Payload(64);
    std::string damaged = WithOffset(image, payload);
    damaged[image.size() + 5] ^= 1;
    std::string noPe = image;
    noPe[kPeHeader + 1] = 'X';
    std::string signedImage = Signed(image, Signature());
    uint32_t table = Get32(signedImage, kSecurityDirectory), tableSize = Get32(signedImage, kSecurityDirectory + 4);
    std::string notPkcs = signedImage;
    Put32(notPkcs, table + 4, 0x00010200);  // revision 2.0, type X.509
    std::string overrun = signedImage;
    Put32(overrun, table, tableSize + 8);

    struct Case {
        const char* what;
        std::string file;
        corvel_pe_result kind;
        bool isSigned;
        corvel_pe_place place;
    } cases[] = {
        {"a text file", "This is not a program at all, only some words in a file.", CORVEL_PE_NOT_PE, false, CORVEL_PE_PLACE_NONE},
        {"MZ without a PE header", noPe, CORVEL_PE_NOT_PE, false, CORVEL_PE_PLACE_NONE},
        {"cut in its section", image.substr(0, image.size() - 1), CORVEL_PE_TRUNCATED, false, CORVEL_PE_PLACE_NONE},
        {"cut in its headers", image.substr(0, kOptional + 50), CORVEL_PE_TRUNCATED, false, CORVEL_PE_PLACE_NONE},
        {"64-bit", Image(wide), CORVEL_PE_NOT_PE32, false, CORVEL_PE_PLACE_NONE},
        {"another processor", Image(arm), CORVEL_PE_NOT_I386, false, CORVEL_PE_PLACE_NONE},
        {"a PE32 header on x64", Image(pe32OnX64), CORVEL_PE_NOT_I386, false, CORVEL_PE_PLACE_NONE},
        {"a PE32+ header on ARM64", Image(armWide), CORVEL_PE_NOT_I386, false, CORVEL_PE_PLACE_NONE},
        {"a 64-bit stub", Image(Shape64()), CORVEL_PE_OK, false, CORVEL_PE_PLACE_NONE},
        {"a 64-bit stub with a payload", WithOffset(Image(Shape64()), payload), CORVEL_PE_OK, false,
         CORVEL_PE_PLACE_APPENDED},
        {"a signed 64-bit stub", signed64, CORVEL_PE_OK, true, CORVEL_PE_PLACE_NONE},
        {"a console program", Image(console), CORVEL_PE_NOT_GUI, false, CORVEL_PE_PLACE_NONE},
        {"a DLL", Image(dll), CORVEL_PE_NOT_GUI, false, CORVEL_PE_PLACE_NONE},
        {"a clean stub", image, CORVEL_PE_OK, false, CORVEL_PE_PLACE_NONE},
        {"a stub with a payload", WithOffset(image, payload), CORVEL_PE_OK, false, CORVEL_PE_PLACE_APPENDED},
        {"a stub with other bytes after it", image + "trailing words", CORVEL_PE_EXTRA_BYTES, false, CORVEL_PE_PLACE_NONE},
        {"a stub with a damaged payload", damaged, CORVEL_PE_EXTRA_BYTES, false, CORVEL_PE_PLACE_NONE},
        {"a signed stub", signedImage, CORVEL_PE_OK, true, CORVEL_PE_PLACE_NONE},
        {"a signed stub with a payload appended after the table", WithOffset(signedImage, payload), CORVEL_PE_OK, true,
         CORVEL_PE_PLACE_APPENDED},
        {"a signed stub with other bytes after the table", signedImage + "words", CORVEL_PE_EXTRA_BYTES, true,
         CORVEL_PE_PLACE_NONE},
        {"bytes between the sections and the table", Signed(image + std::string(16, 'x'), Signature()),
         CORVEL_PE_EXTRA_BYTES, true, CORVEL_PE_PLACE_NONE},
        {"a table off the 8-byte grid", WithTable(signedImage + "    ", table + 4, tableSize), CORVEL_PE_BAD_SIGNATURE,
         true, CORVEL_PE_PLACE_NONE},
        {"a table past the end", WithTable(signedImage, table, tableSize + 8), CORVEL_PE_BAD_SIGNATURE, true,
         CORVEL_PE_PLACE_NONE},
        {"an entry longer than its table", overrun, CORVEL_PE_BAD_SIGNATURE, true, CORVEL_PE_PLACE_NONE},
        {"an entry that is no PKCS#7 signature", notPkcs, CORVEL_PE_BAD_SIGNATURE, true, CORVEL_PE_PLACE_NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        corvel_pe_facts facts = Examine(c.file);
        EXPECT_EQ(facts.kind, c.kind) << corvel_pe_result_text(facts.kind);
        if (c.kind == CORVEL_PE_OK) {
            EXPECT_EQ(facts.is_64bit != 0, c.file.compare(kCoff, 2, "\x64\x86", 2) == 0);
        }
        if (c.kind == CORVEL_PE_OK || c.kind == CORVEL_PE_EXTRA_BYTES || c.kind == CORVEL_PE_BAD_SIGNATURE) {
            EXPECT_EQ(facts.is_signed != 0, c.isSigned);
        }
        EXPECT_EQ(facts.payload_place, c.place);
        if (c.kind == CORVEL_PE_OK) {
            EXPECT_EQ(facts.image_end, image.size());
            EXPECT_EQ(facts.signature_intact != 0, c.isSigned && c.place == CORVEL_PE_PLACE_NONE);
        }
        if (c.place != CORVEL_PE_PLACE_NONE) {
            EXPECT_EQ(c.file.substr(facts.payload_offset, facts.payload_size), payload);
        }
    }
}

struct Stub {
    const char* what;
    std::string file;
    std::string signature;  // as the signer wrote it; empty when unsigned
};

std::vector<Stub> Stubs() {
    ImageShape checksummed;
    checksummed.checksum = 0x1234;
    std::string plain = Signature(), stamped = Signature(OtherAttribute());
    return {
        {"unsigned", Image(), ""},
        {"unsigned with a checksum", Image(checksummed), ""},
        {"signed", Signed(Image(), plain), plain},
        {"signed and time-stamped", Signed(Image(), stamped), stamped},
        {"64-bit, unsigned", Image(Shape64()), ""},
        {"64-bit, signed", Signed(Image(Shape64()), plain), plain},
    };
}

// Payload sizes at which the attribute's length fields gain a byte, and every remainder mod 8.
std::vector<size_t> PayloadSizes() {
    // Four runs of 40 sizes, 160 in all: 20 to 59, 112 to 151, 240 to 279 and 65500 to 65539. DER
    // lengths need another byte at 128, 256 and 65536, and the runs begin below these because the
    // structures around the payload are longer than it and cross the limits earlier.
    std::vector<size_t> sizes;
    for (size_t from : {20, 112, 240, 65500})
        for (size_t n = from; n < from + 40; ++n) sizes.push_back(n);
    return sizes;
}

TEST(PeImagePlace, EachFormEndsTheFileWithThePayloadsOffsetAndKeepsTheSignedBytes) {
    const corvel_pe_form forms[] = {CORVEL_PE_FORM_AUTO, CORVEL_PE_FORM_TABLE, CORVEL_PE_FORM_ATTRIBUTE,
                                    CORVEL_PE_FORM_UNSIGNED};
    for (const Stub& stub : Stubs()) {
        bool isSigned = !stub.signature.empty();
        for (corvel_pe_form form : forms) {
            if (!isSigned && (form == CORVEL_PE_FORM_TABLE || form == CORVEL_PE_FORM_ATTRIBUTE)) continue;
            corvel_pe_place expected = !isSigned || form == CORVEL_PE_FORM_UNSIGNED ? CORVEL_PE_PLACE_APPENDED
                                       : form == CORVEL_PE_FORM_TABLE              ? CORVEL_PE_PLACE_TABLE
                                                                                   : CORVEL_PE_PLACE_ATTRIBUTE;
            for (size_t n : PayloadSizes()) {
                SCOPED_TRACE(std::string(stub.what) + ", form " + std::to_string(form) + ", payload " + std::to_string(n));
                std::string payload = Payload(n);
                Placed p = Place(stub.file, payload, form);
                ASSERT_EQ(p.result, CORVEL_PE_OK) << corvel_pe_result_text(p.result);
                EXPECT_EQ(p.used, expected);
                EXPECT_EQ(ReadBack(p.file), payload);
                corvel_pe_facts facts = Examine(p.file);
                ASSERT_EQ(facts.kind, CORVEL_PE_OK) << corvel_pe_result_text(facts.kind);
                EXPECT_EQ(facts.payload_place, expected);
                uint32_t checksum = Get32(p.file, kChecksum);
                if (Get32(stub.file, kChecksum) || isSigned) {
                    EXPECT_EQ(checksum, corvel_pe_checksum(U(p.file), p.file.size(), kChecksum));
                } else {
                    EXPECT_EQ(checksum, 0u);
                }
                if (expected == CORVEL_PE_PLACE_APPENDED) {
                    // As the image was before any signer padded it.
                    std::string image = stub.file.substr(0, Image().size());
                    Put32(image, kChecksum, checksum);
                    Put32(image, SecurityDirectoryOf(image), 0);
                    Put32(image, SecurityDirectoryOf(image) + 4, 0);
                    EXPECT_EQ(p.file, WithOffset(image, payload));
                    continue;
                }
                EXPECT_EQ(Hashed(p.file), Hashed(stub.file));
                EXPECT_TRUE(facts.signature_intact);
                EXPECT_EQ(facts.table_offset + facts.table_size, p.file.size());
                EXPECT_EQ(facts.table_size % 8, 0u);
                EXPECT_EQ(Get32(p.file, facts.table_offset), facts.table_size);  // the one entry's dwLength
                EXPECT_EQ(facts.signature_size, stub.signature.size());
                if (expected == CORVEL_PE_PLACE_TABLE) {
                    EXPECT_EQ(p.file.substr(facts.signature_offset, stub.signature.size()), stub.signature);
                } else {  // no padding after the signature: its own last bytes end the file
                    EXPECT_EQ(facts.signature_offset + DerSize(p.file, facts.signature_offset), p.file.size());
                }
            }
        }
    }
}

TEST(PeImagePlace, ReplacingAPayloadGivesWhatTheCleanStubWouldGet) {
    const corvel_pe_form forms[] = {CORVEL_PE_FORM_AUTO, CORVEL_PE_FORM_TABLE, CORVEL_PE_FORM_ATTRIBUTE,
                                    CORVEL_PE_FORM_UNSIGNED};
    // The second payload is much shorter than the first and of another letter, so leftovers of the
    // first would show in the comparison.
    std::string first = Payload(300, 'a'), second = Payload(41, 'b');
    for (const Stub& stub : Stubs()) {
        // The clean stub comes first, as packed file 0. Forms refused for an unsigned stub add
        // nothing, so unsigned stubs give three files and signed ones five.
        std::vector<std::string> packed = {stub.file};
        for (corvel_pe_form form : forms) {
            // A signature once dropped does not come back.
            if (!stub.signature.empty() && form == CORVEL_PE_FORM_UNSIGNED) continue;
            Placed p = Place(stub.file, first, form);
            if (p.result == CORVEL_PE_OK) packed.push_back(p.file);
        }
        // What an older writer made of a signed stub: the payload after the table.
        if (!stub.signature.empty()) packed.push_back(WithOffset(stub.file, first));
        for (corvel_pe_form form : forms) {
            // fresh may itself be a refusal, as with the table form on an unsigned stub; the
            // packed files must then be refused with the same result.
            Placed fresh = Place(stub.file, second, form);
            for (size_t i = 0; i < packed.size(); ++i) {
                SCOPED_TRACE(std::string(stub.what) + ", form " + std::to_string(form) + ", packed file " + std::to_string(i));
                Placed again = Place(packed[i], second, form);
                EXPECT_EQ(again.result, fresh.result);
                EXPECT_EQ(again.used, fresh.used);
                EXPECT_TRUE(again.file == fresh.file);
            }
        }
    }
}

TEST(PeImagePlace, RefusesWhatItCannotKeep) {
    // A signer's value after signerInfos: the signature is sound, but its last signer does not end it.
    std::string signature = Signature(), trailing = Signature("", Der(0x05, ""));
    std::string misaligned = Signed(Image(), signature) + "    ";
    // The table's offset moves by 4 while its size stays, so with the four added spaces it still
    // ends with the file but starts off the grid.
    Put32(misaligned, kSecurityDirectory, Get32(misaligned, kSecurityDirectory) + 4);
    std::string payload = Payload(50);
    struct Case {
        const char* what;
        std::string stub;
        corvel_pe_form form;
        corvel_pe_result result;
        corvel_pe_place used;
    } cases[] = {
        {"the table form on an unsigned stub", Image(), CORVEL_PE_FORM_TABLE, CORVEL_PE_NOT_SIGNED, CORVEL_PE_PLACE_NONE},
        {"the attribute form on an unsigned stub", Image(), CORVEL_PE_FORM_ATTRIBUTE, CORVEL_PE_NOT_SIGNED, CORVEL_PE_PLACE_NONE},
        {"the attribute form on a signature it cannot edit", Signed(Image(), trailing), CORVEL_PE_FORM_ATTRIBUTE,
         CORVEL_PE_SIGNATURE_FORM, CORVEL_PE_PLACE_NONE},
        {"either form on a signature it cannot edit", Signed(Image(), trailing), CORVEL_PE_FORM_AUTO, CORVEL_PE_OK,
         CORVEL_PE_PLACE_TABLE},
        {"a stub that is no program", "MZ and nothing else of a program", CORVEL_PE_FORM_AUTO, CORVEL_PE_NOT_PE,
         CORVEL_PE_PLACE_NONE},
        {"a signed stub with bytes after its table", Signed(Image(), signature) + "12345678", CORVEL_PE_FORM_AUTO,
         CORVEL_PE_EXTRA_BYTES, CORVEL_PE_PLACE_NONE},
        {"dropping the signature of that stub", Signed(Image(), signature) + "12345678", CORVEL_PE_FORM_UNSIGNED,
         CORVEL_PE_OK, CORVEL_PE_PLACE_APPENDED},
        {"dropping a signature whose table is off the grid", misaligned, CORVEL_PE_FORM_UNSIGNED, CORVEL_PE_OK,
         CORVEL_PE_PLACE_APPENDED},
        {"keeping it", misaligned, CORVEL_PE_FORM_AUTO, CORVEL_PE_BAD_SIGNATURE, CORVEL_PE_PLACE_NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Placed p = Place(c.stub, payload, c.form);
        EXPECT_EQ(p.result, c.result) << corvel_pe_result_text(p.result);
        EXPECT_EQ(p.used, c.used);
        // The rows that succeed all start from a signed stub, so whether the output is signed
        // depends on the form alone. Examine must also find no extra bytes left, which shows that
        // dropping the signature removes the stray bytes too.
        if (p.result == CORVEL_PE_OK) {
            EXPECT_EQ(ReadBack(p.file), payload);
            EXPECT_EQ(Examine(p.file).kind, CORVEL_PE_OK);
            EXPECT_EQ(Examine(p.file).is_signed != 0, c.form != CORVEL_PE_FORM_UNSIGNED);
        }
    }

    // A buffer one byte short gets nothing but the size it needs.
    std::string stub = Signed(Image(), signature);
    size_t needed = 0, size = 0;
    corvel_pe_place used;
    // Must stop the test on failure, since needed would stay 0 and needed - 1 below would wrap
    // around.
    ASSERT_EQ(corvel_pe_place_payload(U(stub), stub.size(), U(payload), payload.size(), CORVEL_PE_FORM_AUTO, nullptr, 0,
                                      &needed, &used),
              CORVEL_PE_BUFFER_TOO_SMALL);
    // Filled with a known letter so that even a partial write would show.
    std::string out(needed - 1, 'z');
    EXPECT_EQ(corvel_pe_place_payload(U(stub), stub.size(), U(payload), payload.size(), CORVEL_PE_FORM_AUTO,
                                      reinterpret_cast<unsigned char*>(&out[0]), out.size(), &size, &used),
              CORVEL_PE_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, needed);
    EXPECT_EQ(out, std::string(needed - 1, 'z'));
}

TEST(StubCodePage, A64BitStubReadsUtf8AndA32BitOneItsAnsiCodePage) {
    const unsigned utf8Here = corvel_system_runs_stubs_in_utf8() ? CORVEL_CODE_PAGE_UTF8 : CORVEL_CODE_PAGE_ASCII_ONLY;
#ifndef _WIN32
    EXPECT_EQ(utf8Here, CORVEL_CODE_PAGE_UTF8);  // off Windows the rule is the target machine's
#endif
    ImageShape pe32OnX64;
    pe32OnX64.machine = 0x8664;
    const struct {
        const char* what;
        std::string bytes;
        unsigned want;
    } cases[] = {
        {"a 32-bit stub", Image(), 0},
        {"a 64-bit stub", Image(Shape64()), utf8Here},
        {"a PE32 header on x64", Image(pe32OnX64), 0},
        {"no program", "MZ but nothing after it", 0},
    };
    for (const auto& c : cases) {
        std::string path = testing::TempDir() + "stub-code-page.exe";
        FILE* file = fopen(path.c_str(), "wb");
        ASSERT_NE(nullptr, file);
        fwrite(c.bytes.data(), 1, c.bytes.size(), file);
        fclose(file);
        EXPECT_EQ(c.want, corvel_stub_code_page(path.c_str())) << c.what;
        remove(path.c_str());
    }
    EXPECT_EQ(0u, corvel_stub_code_page((testing::TempDir() + "no-such-stub.exe").c_str()));
}

}  // namespace
