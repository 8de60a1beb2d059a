// The compiled resources of the built uninstaller, read back from its file: the three dialog
// templates field by field, the side picture, both icons, and the language of every resource.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ui/resource_ids.h"

namespace {

// LANG_FINNISH is 0x0B and SUBLANG_DEFAULT is 1, which makes 0x040B.
const WORD kFinnish = MAKELANGID(LANG_FINNISH, SUBLANG_DEFAULT);

// Wine maps drive Z: to the Unix root, so an absolute Unix path needs only the prefix and
// backslashes.
std::string UninstallerPath() {
    std::string path = "Z:" + std::string(CORVEL_UNINSTALLER_UNIX_PATH);
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// Owns the uninstaller's file mapped as data: none of its code runs and its imports are not
// resolved, only its resources can be read. Copying is deleted because two owners would free the
// same handle twice. The handle is null when loading failed, which the fixture checks before a
// test body runs.
class Module {
public:
    Module() : module_(LoadLibraryExA(UninstallerPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)) {}
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    ~Module() {
        if (module_) FreeLibrary(module_);
    }
    HMODULE Get() const { return module_; }

    // The resource's bytes in the Finnish language, or empty when there is none.
    std::string Resource(LPCSTR type, int id) const {
        // The Ex variant takes the type before the name, the reverse of FindResource.
        HRSRC found = FindResourceExA(module_, type, MAKEINTRESOURCEA(id), kFinnish);
        if (!found) return "";
        HGLOBAL loaded = LoadResource(module_, found);
        const char* bytes = static_cast<const char*>(LockResource(loaded));
        // The length is passed explicitly because resource data contains zero bytes. The string is
        // a copy, so it stays valid after the module is freed.
        return bytes ? std::string(bytes, SizeofResource(module_, found)) : "";
    }

private:
    HMODULE module_;
};

// A cursor over a resource's bytes; reading past the end gives zeros and sets overrun.
class Reader {
public:
    // Keeps a pointer to the caller's string, which must outlive the reader. A pointer rather than
    // a reference also keeps the reader assignable, and ParseDialog uses that to start over.
    explicit Reader(const std::string& bytes) : bytes_(&bytes) {}
    bool overrun = false;

    size_t Offset() const { return offset_; }
    // Rounds up to a multiple of four: 5 becomes 8, and 8 stays 8.
    void AlignToDword() { offset_ = (offset_ + 3) & ~size_t(3); }
    // Moves without a bounds check; a later Read is what notices a position past the end.
    void Skip(size_t count) { offset_ += count; }
    DWORD Read(size_t size) {
        if (offset_ + size > bytes_->size()) {
            overrun = true;
            // Parking the cursor at the end makes each later read of one or more bytes fail too,
            // so a truncated resource cannot come back into step by accident.
            offset_ = bytes_->size();
            return 0;
        }
        DWORD value = 0;
        // Little-endian: the bytes 34 12 give 0x1234. The BYTE cast keeps values from 0x80 up from
        // being sign-extended into the higher bits.
        for (size_t i = 0; i < size; ++i) value |= DWORD(BYTE((*bytes_)[offset_ + i])) << (8 * i);
        offset_ += size;
        return value;
    }
    WORD Word() { return WORD(Read(2)); }
    DWORD Dword() { return Read(4); }
    short Short() { return short(Read(2)); }
    std::string Text() {
        std::string text;
        // Reads 16-bit characters up to the terminating zero. Characters outside ASCII become '?',
        // and an overrun ends the loop as well because Read then returns zero.
        for (WORD c = Word(); c && !overrun; c = Word()) text += c < 0x80 ? char(c) : '?';
        return text;
    }
    // A name or an ordinal: "" for none, "#n" for an ordinal, else the text.
    std::string NameOrOrdinal() {
        // The first word decides: 0 means nothing is there, 0xFFFF announces an ordinal in the
        // next word, and anything else is already the first character of a string.
        WORD first = Word();
        if (first == 0) return "";
        if (first == 0xFFFF) return "#" + std::to_string(Word());
        // Adding size_t(-2) wraps around and so steps back two bytes, letting Text read that first
        // character again.
        Skip(size_t(-2));
        return Text();
    }

private:
    const std::string* bytes_;
    size_t offset_ = 0;
};

// The predefined control classes go into a template as ordinals.
std::string ClassName(const std::string& nameOrOrdinal) {
    // Their order matters, since the ordinals run from 0x80 upwards: "#128" is BUTTON, "#130" is
    // STATIC and "#133" is COMBOBOX. Other names are upper-cased, because window class names do
    // not depend on case.
    static const char* const predefined[] = {"BUTTON", "EDIT", "STATIC", "LISTBOX", "SCROLLBAR", "COMBOBOX"};
    for (int i = 0; i < 6; ++i)
        if (nameOrOrdinal == "#" + std::to_string(0x80 + i)) return predefined[i];
    std::string upper = nameOrOrdinal;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    return upper;
}

// The expected tables in the tests fill this struct by position, so reordering its fields changes
// what those tables mean.
struct Control {
    DWORD helpId, exStyle, style;
    int x, y, width, height, id;
    std::string className, text;  // text "#n": the image resource n
};

// A parsed dialog template in one shape for both formats. What the plain format lacks, such as the
// help id, weight and charset, keeps its zero default.
struct Template {
    bool extended = false;
    DWORD helpId = 0, exStyle = 0, style = 0;
    int x = 0, y = 0, width = 0, height = 0;
    std::string menu, className, caption, face;
    int pointSize = 0, weight = 0, italic = 0, charset = 0;
    std::vector<Control> controls;
    size_t bytesLeft = 0;
    bool overrun = false;
};

// Accepts both the plain and the extended dialog template and brings them into the same struct.
// Callers must check overrun before trusting the fields: after a short read the remaining values
// are zeros, and the control being read at that point is still added to the list.
Template ParseDialog(const std::string& bytes) {
    Template t;
    Reader r(bytes);
    WORD count = 0;
    // An extended template starts with version 1 and the signature 0xFFFF. In a plain one the same
    // four bytes are the two halves of the style.
    if (bytes.size() >= 4 && r.Word() == 1 && r.Word() == 0xFFFF) {
        t.extended = true;
        t.helpId = r.Dword();
        t.exStyle = r.Dword();
        t.style = r.Dword();
    } else {
        // The test above may already have consumed one or two words, so the plain format is read
        // again from the start.
        r = Reader(bytes);
        // The plain format stores the style before the extended style, the extended format the
        // other way round. The same holds for each control below.
        t.style = r.Dword();
        t.exStyle = r.Dword();
    }
    count = r.Word();
    // The comma operator evaluates from left to right, which keeps the four reads in file order.
    t.x = r.Short(), t.y = r.Short(), t.width = r.Short(), t.height = r.Short();
    t.menu = r.NameOrOrdinal();
    t.className = r.NameOrOrdinal();
    t.caption = r.Text();
    // The font fields are present only with this style bit. Reading them without it would take the
    // first control's bytes for a font.
    if (t.style & DS_SETFONT) {
        t.pointSize = r.Word();
        if (t.extended) {
            t.weight = r.Word();
            t.italic = BYTE(r.Read(1));
            t.charset = BYTE(r.Read(1));
        }
        t.face = r.Text();
    }
    for (WORD i = 0; i < count && !r.overrun; ++i) {
        // Each control starts on a four-byte boundary counted from the start of the resource,
        // while the strings before it can end on any even offset.
        r.AlignToDword();
        Control c = {};
        if (t.extended) {
            c.helpId = r.Dword();
            c.exStyle = r.Dword();
            c.style = r.Dword();
        } else {
            c.style = r.Dword();
            c.exStyle = r.Dword();
        }
        c.x = r.Short(), c.y = r.Short(), c.width = r.Short(), c.height = r.Short();
        // The id has 32 bits in the extended format and 16 in the plain one. Sign extension makes
        // 0xFFFF come out as -1, so the expected tables can write -1 for both.
        c.id = t.extended ? int(LONG(r.Dword())) : int(short(r.Word()));
        c.className = ClassName(r.NameOrOrdinal());
        c.text = r.NameOrOrdinal();
        // A count word, then that many bytes of creation data, which are passed over to reach the
        // next control.
        r.Skip(r.Word());
        t.controls.push_back(c);
    }
    t.overrun = r.overrun;
    t.bytesLeft = bytes.size() - r.Offset();
    return t;
}

const DWORD kDialogStyle = WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER;
const DWORD kLabel = WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT;
// Without WS_VISIBLE: the check marks start hidden and are shown as the stages begin.
const DWORD kHiddenMark = WS_CHILD | SS_ICON;

// Compares the controls position by position, so their order is part of the expectation; it
// decides the tab order. The size check comes first to keep the indexing in range, and a failure
// there leaves only this helper, not the calling test.
void ExpectControls(const std::vector<Control>& expected, const Template& got, const char* dialog) {
    ASSERT_EQ(expected.size(), got.controls.size()) << dialog;
    for (size_t i = 0; i < expected.size(); ++i) {
        const Control& want = expected[i];
        const Control& seen = got.controls[i];
        std::string where = std::string(dialog) + " control #" + std::to_string(i + 1) + " (id " +
                            std::to_string(want.id) + ")";
        EXPECT_EQ(want.id, seen.id) << where;
        EXPECT_EQ(want.className, seen.className) << where;
        EXPECT_EQ(want.text, seen.text) << where;
        EXPECT_EQ(want.style, seen.style) << where << ": style 0x" << std::hex << seen.style;
        EXPECT_EQ(want.exStyle, seen.exStyle) << where;
        EXPECT_EQ(want.helpId, seen.helpId) << where;
        EXPECT_EQ(want.x, seen.x) << where;
        EXPECT_EQ(want.y, seen.y) << where;
        EXPECT_EQ(want.width, seen.width) << where;
        EXPECT_EQ(want.height, seen.height) << where;
    }
}

// Maps the uninstaller anew for each test. A failed assertion in SetUp keeps the test body from
// running on a null module.
class ResourcesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(nullptr, module_.Get()) << "cannot open " << UninstallerPath(); }
    Module module_;
};

// This dialog is in the extended format, so help ids, weight and charset are really read from the
// resource here. Position and size are in dialog units, not pixels.
TEST_F(ResourcesTest, ProgressTemplate) {
    Template t = ParseDialog(module_.Resource(RT_DIALOG, IDD_PROGRESS));
    ASSERT_FALSE(t.overrun);
    EXPECT_TRUE(t.extended);
    EXPECT_EQ(kDialogStyle, t.style);
    EXPECT_EQ(0u, t.exStyle);
    EXPECT_EQ(0u, t.helpId);
    EXPECT_EQ(0, t.x);
    EXPECT_EQ(0, t.y);
    EXPECT_EQ(334, t.width);
    EXPECT_EQ(218, t.height);
    EXPECT_EQ("", t.menu);
    EXPECT_EQ("", t.className);
    EXPECT_EQ("Corvel Uninstaller", t.caption);
    EXPECT_EQ("MS Sans Serif", t.face);
    EXPECT_EQ(8, t.pointSize);
    EXPECT_EQ(0, t.weight);
    EXPECT_EQ(0, t.italic);
    EXPECT_EQ(DEFAULT_CHARSET, t.charset);
    // helpId, exStyle, style, x, y, width, height, id, class, text
    const std::vector<Control> controls = {
        {0, 0, kLabel, 110, 0, 223, 185, -1, "STATIC", ""},
        {0, 0, WS_CHILD | WS_VISIBLE | WS_DISABLED | WS_TABSTOP | BS_DEFPUSHBUTTON, 278, 196, 50, 14, IDC_CLOSE, "BUTTON",
         "Close"},
        {0, 0, WS_CHILD | WS_DISABLED | WS_TABSTOP | BS_PUSHBUTTON, 206, 196, 50, 14, IDC_DETAILS_BUTTON, "BUTTON",
         "Details..."},
        {0, 0, kLabel, 132, 155, 192, 17, IDC_STATUS, "STATIC", ""},
        {0, 0, WS_CHILD | WS_VISIBLE | SS_BITMAP | SS_CENTERIMAGE, 0, 0, 111, 186, -1, "STATIC", "#113"},
        {0, 0, WS_CHILD | WS_VISIBLE | SS_ICON, 132, 13, 20, 20, -1, "STATIC", "#101"},
        {0, 0, kLabel, 164, 15, 162, 16, IDC_TITLE, "STATIC", ""},
        {0, 0, kLabel, 164, 48, 132, 8, -1, "STATIC", "Removing shared files"},
        {0, 0, kLabel | SS_CENTERIMAGE, 164, 64, 132, 9, -1, "STATIC", "Restoring backup files"},
        {0, 0, kLabel, 164, 81, 132, 8, -1, "STATIC", "Removing standard files"},
        {0, 0, kLabel, 164, 97, 132, 8, -1, "STATIC", "Removing directories"},
        {0, 0, kLabel | SS_CENTERIMAGE, 164, 113, 132, 9, -1, "STATIC", "Removing registry entries"},
        {0, 0, kHiddenMark, 132, 43, 20, 20, IDC_CHECK_SHARED, "STATIC", "#111"},
        {0, 0, kHiddenMark, 132, 60, 20, 20, IDC_CHECK_BACKUPS, "STATIC", "#111"},
        {0, 0, kHiddenMark, 132, 76, 20, 20, IDC_CHECK_FILES, "STATIC", "#111"},
        {0, 0, kHiddenMark, 132, 92, 20, 20, IDC_CHECK_DIRECTORIES, "STATIC", "#111"},
        {0, WS_EX_TRANSPARENT, kHiddenMark, 132, 109, 20, 20, IDC_CHECK_REGISTRY, "STATIC", "#111"},
        {0, 0, WS_CHILD | WS_VISIBLE | SS_ETCHEDHORZ, 0, 185, 334, 1, -1, "STATIC", ""},
    };
    ExpectControls(controls, t, "IDD_PROGRESS");
}

// These two dialogs are in the plain format, which has no help ids, so the zeros in that column
// match the parser's defaults.
TEST_F(ResourcesTest, DetailsAndSharedFileTemplates) {
    const DWORD kButton = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
    struct Case {
        const char* name;
        int id;
        int width, height;
        const char* caption;
        std::vector<Control> controls;
    } cases[] = {
        {"IDD_DETAILS", IDD_DETAILS, 258, 159, "Details",
         {
             {0, 0, kButton | BS_DEFPUSHBUTTON, 103, 140, 50, 14, IDOK, "BUTTON", "Close"},
             {0, 0,
              WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_HSCROLL | WS_TABSTOP | ES_MULTILINE | ES_AUTOHSCROLL |
                  ES_LEFT,
              3, 4, 250, 130, IDC_DETAILS_TEXT, "EDIT", ""},
         }},
        {"IDD_SHARED_FILE", IDD_SHARED_FILE, 232, 68, "Remove shared file",
         {
             {0, 0, kButton | BS_PUSHBUTTON, 7, 47, 50, 14, IDC_YES_TO_ALL, "BUTTON", "Yes to all"},
             {0, 0, kButton | BS_DEFPUSHBUTTON, 63, 47, 50, 14, IDC_YES, "BUTTON", "Yes"},
             {0, 0, kButton | BS_PUSHBUTTON, 119, 47, 50, 14, IDC_NO, "BUTTON", "No"},
             {0, 0, kButton | BS_PUSHBUTTON, 175, 47, 50, 14, IDC_NO_TO_ALL, "BUTTON", "No to all"},
             {0, 0, kLabel, 7, 7, 218, 28, IDC_SHARED_TEXT, "STATIC", ""},
         }},
    };
    for (const Case& c : cases) {
        Template t = ParseDialog(module_.Resource(RT_DIALOG, c.id));
        ASSERT_FALSE(t.overrun) << c.name;
        EXPECT_FALSE(t.extended) << c.name;
        EXPECT_EQ(kDialogStyle, t.style) << c.name;
        EXPECT_EQ(0u, t.exStyle) << c.name;
        EXPECT_EQ(0, t.x) << c.name;
        EXPECT_EQ(0, t.y) << c.name;
        EXPECT_EQ(c.width, t.width) << c.name;
        EXPECT_EQ(c.height, t.height) << c.name;
        EXPECT_EQ("", t.menu) << c.name;
        EXPECT_EQ("", t.className) << c.name;
        EXPECT_EQ(c.caption, t.caption) << c.name;
        EXPECT_EQ(8, t.pointSize) << c.name;
        EXPECT_EQ("MS Sans Serif", t.face) << c.name;
        ExpectControls(c.controls, t, c.name);
    }
}

// The innermost of three nested enumeration callbacks. Returning TRUE asks for the next item;
// FALSE would end the enumeration early.
BOOL CALLBACK CollectLanguage(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR parameter) {
    reinterpret_cast<std::vector<WORD>*>(parameter)->push_back(language);
    return TRUE;
}

// The type can be kept as a bare pointer because it holds a number or null, not the address of a
// string.
struct ResourceName {
    LPCSTR type;
    std::string name;
    std::vector<WORD> languages;
};

BOOL CALLBACK CollectName(HMODULE module, LPCSTR type, LPSTR name, LONG_PTR parameter) {
    auto& found = *reinterpret_cast<std::vector<ResourceName>*>(parameter);
    // For a numbered resource the pointer itself is the number, so the value 101 becomes "#101". A
    // real string is copied, as it is only lent for the duration of the callback.
    ResourceName entry{type, IS_INTRESOURCE(name) ? "#" + std::to_string(UINT_PTR(name)) : std::string(name), {}};
    // Has to run before the push_back below, which stores a copy of the entry with the languages
    // found so far.
    EnumResourceLanguagesA(module, type, name, CollectLanguage, reinterpret_cast<LONG_PTR>(&entry.languages));
    found.push_back(entry);
    return TRUE;
}

BOOL CALLBACK CollectType(HMODULE module, LPSTR type, LONG_PTR parameter) {
    // Named types would need their name copied; the uninstaller has none.
    if (!IS_INTRESOURCE(type)) {
        // Recorded with no languages, so a named type would fail the language comparison in the
        // test instead of going unnoticed.
        reinterpret_cast<std::vector<ResourceName>*>(parameter)->push_back({nullptr, type, {}});
        return TRUE;
    }
    EnumResourceNamesA(module, type, CollectName, parameter);
    return TRUE;
}

TEST_F(ResourcesTest, EveryResourceIsFinnishOnlyAndTheAppIconGroupComesFirst) {
    std::vector<ResourceName> all;
    EnumResourceTypesA(module_.Get(), CollectType, reinterpret_cast<LONG_PTR>(&all));
    std::vector<std::string> groupIcons;
    for (const ResourceName& r : all) {
        std::string what = (r.type ? "type #" + std::to_string(UINT_PTR(r.type)) : "named type") + " name " + r.name;
        // Comparing the whole list rejects a resource that also exists in a second language as
        // well as one in the wrong language.
        EXPECT_EQ(std::vector<WORD>{kFinnish}, r.languages) << what;
        if (r.type == RT_GROUP_ICON) groupIcons.push_back(r.name);
    }
    std::vector<std::string> wantedGroups = {"#" + std::to_string(IDI_APP), "#" + std::to_string(IDI_CHECK)};
    // Also guards against an enumeration that found nothing: the loop above would then pass
    // without checking a single resource.
    EXPECT_EQ(wantedGroups, groupIcons) << "the first icon group is the executable's icon";
    for (int dialog : {IDD_PROGRESS, IDD_DETAILS, IDD_SHARED_FILE})
        EXPECT_NE("", module_.Resource(RT_DIALOG, dialog)) << "dialog " << dialog;
}

TEST_F(ResourcesTest, BannerIsAnUncompressedPalettedBitmap) {
    std::string bitmap = module_.Resource(RT_BITMAP, IDB_BANNER);
    // A bitmap resource has no file header and begins directly with the info header.
    ASSERT_GE(bitmap.size(), sizeof(BITMAPINFOHEADER));
    BITMAPINFOHEADER header;
    memcpy(&header, bitmap.data(), sizeof(header));
    EXPECT_EQ(sizeof(BITMAPINFOHEADER), header.biSize);
    EXPECT_EQ(165, header.biWidth);
    // A negative height marks rows stored from the top down; either order is accepted.
    EXPECT_EQ(301, abs(header.biHeight));
    EXPECT_EQ(1, header.biPlanes);
    EXPECT_EQ(8, header.biBitCount);
    EXPECT_EQ(DWORD(BI_RGB), header.biCompression);
    // Zero stands for the full palette of the depth, 256 colours at 8 bits.
    DWORD colours = header.biClrUsed ? header.biClrUsed : 256;
    EXPECT_EQ(256u, colours);
    // Rows are padded to four bytes, so 165 pixels take 168. The total is 40 + 256 * 4 + 168 * 301
    // = 51632 bytes.
    size_t stride = (165 + 3) & ~3;
    EXPECT_EQ(sizeof(header) + colours * sizeof(RGBQUAD) + stride * 301, bitmap.size());
}

#pragma pack(push, 2)
// Two-byte packing matches the stored layout: 6 bytes here and 14 for an entry. With default
// alignment the entry would be padded to 16 and the size checks in the tests would fail.
struct GroupIconHeader {
    WORD reserved, type, count;
};
struct GroupIconEntry {
    BYTE width, height, colourCount, reserved;
    WORD planes, bitCount;
    DWORD bytesInResource;
    // The id of the RT_ICON resource that holds the image itself.
    WORD iconId;
};
#pragma pack(pop)

// One icon image: its header, palette, colour bits and mask, as top-down rows of 0/1 mask bits
// and palette indices.
struct IconImage {
    BITMAPINFOHEADER header = {};
    std::vector<RGBQUAD> palette;
    std::vector<int> indices;      // row-major, top row first
    std::vector<int> transparent;  // the same
    // The byte count of the whole resource, set even when decoding stops early.
    size_t size = 0;
};

// Splits an icon image into header, palette, colour rows and mask rows, and unpacks the last two
// into one entry per pixel. If the data does not have exactly the size that the dimensions and
// depth call for, the pixel lists stay empty, and the tests recognise that by their length.
IconImage DecodeIcon(const std::string& bytes, int size, int bits) {
    IconImage image;
    image.size = bytes.size();
    if (bytes.size() < sizeof(image.header)) return image;
    memcpy(&image.header, bytes.data(), sizeof(image.header));
    size_t colours = size_t(1) << bits;
    // Rows of both parts are padded to 32 bits: 32 pixels take 16 bytes at 4 bits and 4 bytes at 1
    // bit, and a mask row takes 4.
    size_t xorStride = ((size * bits + 31) / 32) * 4, andStride = ((size + 31) / 32) * 4;
    // For 32 pixels at 4 bits the palette starts at 40, the colours at 104 and the mask at 616,
    // which ends at 744. At 1 bit they start at 40, 48 and 176 and end at 304.
    size_t palette = sizeof(image.header), xorBits = palette + colours * 4, andBits = xorBits + xorStride * size;
    if (andBits + andStride * size != bytes.size()) return image;
    image.palette.resize(colours);
    memcpy(image.palette.data(), bytes.data() + palette, colours * 4);
    for (int y = 0; y < size; ++y) {
        // Rows are stored from the bottom up, so output row 0 comes from stored row 31.
        int row = size - 1 - y;
        for (int x = 0; x < size; ++x) {
            BYTE colourByte = BYTE(bytes[xorBits + row * xorStride + x * bits / 8]);
            // The leftmost pixel sits in the highest bits. At 4 bits, x = 4 reads byte 2 with
            // shift 4 and x = 5 reads the same byte with shift 0.
            int shift = 8 - bits - (x * bits) % 8;
            image.indices.push_back((colourByte >> shift) & ((1 << bits) - 1));
            BYTE maskByte = BYTE(bytes[andBits + row * andStride + x / 8]);
            // A set mask bit means the screen shows through.
            image.transparent.push_back((maskByte >> (7 - x % 8)) & 1);
        }
    }
    return image;
}

// Follows each icon group to its single image and checks that the group entry, the image header
// and the data size agree with each other.
TEST_F(ResourcesTest, IconsHaveOneImageOfTheirDepthWithAMask) {
    // group id, bits per pixel, colour count in the group entry
    struct Case {
        int group, bits, colourCount;
    } cases[] = {{IDI_APP, 4, 16}, {IDI_CHECK, 1, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE("icon group " + std::to_string(c.group));
        std::string group = module_.Resource(RT_GROUP_ICON, c.group);
        // Exactly 20 bytes, room for one entry, so a second image in the group fails here.
        ASSERT_EQ(sizeof(GroupIconHeader) + sizeof(GroupIconEntry), group.size());
        GroupIconHeader header;
        GroupIconEntry entry;
        memcpy(&header, group.data(), sizeof(header));
        memcpy(&entry, group.data() + sizeof(header), sizeof(entry));
        EXPECT_EQ(1, header.type);
        EXPECT_EQ(1, header.count);
        EXPECT_EQ(32, entry.width);
        EXPECT_EQ(32, entry.height);
        EXPECT_EQ(c.colourCount, entry.colourCount);
        EXPECT_EQ(1, entry.planes);
        EXPECT_EQ(c.bits, entry.bitCount);
        IconImage image = DecodeIcon(module_.Resource(RT_ICON, entry.iconId), 32, c.bits);
        EXPECT_EQ(entry.bytesInResource, image.size);
        EXPECT_EQ(32, image.header.biWidth);
        EXPECT_EQ(64, image.header.biHeight) << "colour image and mask together";
        EXPECT_EQ(c.bits, image.header.biBitCount);
        EXPECT_EQ(DWORD(BI_RGB), image.header.biCompression);
        ASSERT_EQ(32u * 32u, image.transparent.size()) << "image size does not match its depth";
        int clear = int(std::count(image.transparent.begin(), image.transparent.end(), 1));
        EXPECT_GT(clear, 0) << "the mask leaves nothing transparent";
        // Together with the check before it, this demands a mask of mixed bits; one all set or all
        // clear would mean a broken icon.
        EXPECT_LT(clear, 32 * 32) << "the mask leaves nothing to see";
    }
}

// Checks the drawing itself: each opaque pixel is black, and their number, topmost row, leftmost
// column and average column place a small mark in the lower right.
TEST_F(ResourcesTest, CheckMarkIsBlackInTheLowerRightAndTheRestTransparent) {
    std::string group = module_.Resource(RT_GROUP_ICON, IDI_CHECK);
    ASSERT_EQ(sizeof(GroupIconHeader) + sizeof(GroupIconEntry), group.size());
    GroupIconEntry entry;
    memcpy(&entry, group.data() + sizeof(GroupIconHeader), sizeof(entry));
    IconImage image = DecodeIcon(module_.Resource(RT_ICON, entry.iconId), 32, 1);
    ASSERT_EQ(32u * 32u, image.indices.size());
    // The minimums start at 32, one past the last pixel, so the first opaque pixel replaces them.
    int opaque = 0, left = 32, top = 32, sumX = 0;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            int i = y * 32 + x;
            // Stays within the palette, because DecodeIcon masks the index to the depth: 0 or 1
            // here, for two colours.
            const RGBQUAD& colour = image.palette[image.indices[i]];
            if (image.transparent[i]) {
                // A transparent pixel must leave the screen as it is: colour 0 under the mask.
                EXPECT_EQ(0, colour.rgbRed | colour.rgbGreen | colour.rgbBlue) << "at " << x << "," << y;
                continue;
            }
            EXPECT_EQ(0, colour.rgbRed | colour.rgbGreen | colour.rgbBlue) << "mark not black at " << x << "," << y;
            ++opaque;
            left = std::min(left, x);
            top = std::min(top, y);
            sumX += x;
        }
    }
    // Has to stop the test when nothing is opaque, as the average below divides by this count.
    ASSERT_GT(opaque, 0);
    // Less than a quarter of the area, that is under 256 of 1024 pixels.
    EXPECT_LT(opaque, 32 * 32 / 4) << "a small mark";
    EXPECT_GE(top, 16) << "in the lower half";
    EXPECT_GT(sumX / opaque, 16) << "right of centre";
    EXPECT_GE(left, 10);
}

}  // namespace
