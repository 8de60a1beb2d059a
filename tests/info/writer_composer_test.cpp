// The C interface's composer, which writes every product of the end-to-end tests, against scripts
// written out byte for byte: the header line, the lists in the order given (an entry given again
// in another letter case listed once), backup records with their numbers in decimal, and the
// registry tree with its numbers big-endian, keys in the order first named, passed-through keys
// made by what lies below them.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/byte_text.h"
#include "tools/writer/corvel_writer.h"

namespace {

const std::string kEmptyTree(8, '\0');
const std::string kNoSections = "Shared:\r\nBackups:\r\nFiles:\r\nDirectories:\r\nRegistry:\r\n";

struct ComposerCase {
    const char* what;
    const char* productName;
    std::function<void(corvel_info*)> add;  // every call must answer CORVEL_OK
    std::string script;
};

std::string Composed(const ComposerCase& c) {
    corvel_info* info = nullptr;
    if (corvel_info_create(&info, c.productName) != CORVEL_OK) return "product name refused";
    c.add(info);
    unsigned char* bytes = nullptr;
    size_t length = 0;
    std::string script;
    if (corvel_info_compose(info, &bytes, &length) == CORVEL_OK) script.assign(reinterpret_cast<const char*>(bytes), length);
    corvel_free(bytes);
    corvel_info_free(info);
    return script;
}

#define OK(call) EXPECT_EQ(CORVEL_OK, call) << corvel_info_error(info)

TEST(WriterComposerTest, ScriptsAsWrittenOutByHand) {
    const ComposerCase cases[] = {
        {"nothing but a name: the header keeps its three fields", "P", [](corvel_info*) {},
         Raw("P\0\0\r\n") + kNoSections + kEmptyTree + kEmptyTree + kEmptyTree + kEmptyTree},
        {"every section once", "Demo",
         [](corvel_info* info) {
             OK(corvel_set_pre_uninstall(info, "1", "C:\\pre.exe"));
             OK(corvel_add_shared_file(info, "C:\\s.dll"));
             OK(corvel_add_backup(info, "C:\\b", "C:\\t", 0x00010002, 4294967295u, 0, 12));
             OK(corvel_add_file(info, "C:\\f1"));
             OK(corvel_add_file(info, "C:\\f2"));
             OK(corvel_add_directory(info, "C:\\d"));
             OK(corvel_add_value(info, "HKEY_CURRENT_USER", "X", 1));
         },
         Raw("Demo\0" "1\0" "C:\\pre.exe\r\n"
             "Shared:\r\n" "C:\\s.dll\r\n"
             "Backups:\r\n" "C:\\b\tC:\\t\t65538\t4294967295\t0\t12\r\n"
             "Files:\r\n" "C:\\f1\r\n" "C:\\f2\r\n"
             "Directories:\r\n" "C:\\d\r\n"
             "Registry:\r\n") +
             kEmptyTree + Raw("\0\0\0\1" "X\0" "\0\0\0\1" "\0\0\0\0") + kEmptyTree + kEmptyTree},
        {"an entry given again in another letter case, and a second record for one target", "Twice",
         [](corvel_info* info) {
             OK(corvel_add_file(info, "C:\\App\\a.txt"));
             OK(corvel_add_file(info, "c:\\app\\A.TXT"));
             OK(corvel_add_directory(info, "C:\\App"));
             OK(corvel_add_directory(info, "C:\\APP"));
             OK(corvel_add_backup(info, "C:\\b1", "C:\\w\\x.dll", 1, 2, 3, 4));
             OK(corvel_add_backup(info, "C:\\b2", "C:\\W\\X.DLL", 5, 6, 7, 8));
         },
         Raw("Twice\0\0\r\n"
             "Shared:\r\n"
             "Backups:\r\n" "C:\\b1\tC:\\w\\x.dll\t1\t2\t3\t4\r\n"
             "Files:\r\n" "C:\\App\\a.txt\r\n"
             "Directories:\r\n" "C:\\App\r\n"
             "Registry:\r\n") +
             kEmptyTree + kEmptyTree + kEmptyTree + kEmptyTree},
        {"values and keys of every flag, nested", "Tree",
         [](corvel_info* info) {
             OK(corvel_add_value(info, "HKU", "", 0x01020304));
             OK(corvel_add_value(info, "HKEY_USERS\\Out", "V", 1));
             OK(corvel_add_key(info, "HKU\\Out\\In", 2));
         },
         Raw("Tree\0\0\r\n") + kNoSections + kEmptyTree + kEmptyTree + kEmptyTree +
             Raw("\0\0\0\1" "\0" "\x01\x02\x03\x04"  // one value: unnamed, flag 0x01020304
                 "\0\0\0\1"                          // one key
                 "\0\0\0\0" "Out\0"                  //   passed through, flag 0
                 "\0\0\0\1" "V\0" "\0\0\0\1"         //   one value V, flag 1
                 "\0\0\0\1" "\0\0\0\2" "In\0"        //   one key In, flag 2
                 "\0\0\0\0\0\0\0\0")},               //     with an empty tree
        {"keys in the order first named, one node for one name in any letter case", "Order",
         [](corvel_info* info) {
             OK(corvel_add_key(info, "HKCU\\Soft\\B", 1));
             OK(corvel_add_key(info, "HKCU\\C", 1));
             OK(corvel_add_key(info, "HKCU\\SOFT\\A", 0));
             OK(corvel_add_value(info, "HKCU\\soft", "v", 0));
         },
         Raw("Order\0\0\r\n") + kNoSections + kEmptyTree +
             Raw("\0\0\0\0" "\0\0\0\2"                                 // HKCU: no value, two keys
                 "\0\0\0\0" "Soft\0" "\0\0\0\1" "v\0" "\0\0\0\0"        //   Soft, passed through, value v kept
                 "\0\0\0\2"                                            //   and two keys:
                 "\0\0\0\1" "B\0" "\0\0\0\0\0\0\0\0"                   //     B, deleted
                 "\0\0\0\0" "A\0" "\0\0\0\0\0\0\0\0"                   //     A, kept
                 "\0\0\0\1" "C\0" "\0\0\0\0\0\0\0\0") +                //   C, deleted
             kEmptyTree + kEmptyTree},
    };
    for (const ComposerCase& c : cases) EXPECT_EQ(SpacedHex(c.script), SpacedHex(Composed(c))) << c.what;
}

}  // namespace
