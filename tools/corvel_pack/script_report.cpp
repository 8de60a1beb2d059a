/*
 * Explains an uninstaller's script in readable text and collects what is wrong or surprising in it
 * as errors and warnings in a ScriptReport. DescribeUninstaller starts from a whole file, finds
 * the payload, undoes its two layers and passes the script to DescribeScript;
 * DescribeComposedScript starts from contents that are not yet a script. Both paths meet in
 * DescribeSections, which takes the header, the layout, the lists, the backups and the registry
 * tree in that order. An error in the file's layers or in the section layout ends the description
 * there, since what follows could not be located; a warning never does.
 */
#include "tools/corvel_pack/script_report.h"

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#include <string_view>
#include <unordered_map>

#include "core/byte_string.h"
#include "info/format.h"
#include "info/payload.h"
#include "info/registry_tree.h"
#include "info/sections.h"
#include "tools/corvel_pack/ansi_text.h"
#include "tools/corvel_pack/manifest_checks.h"

namespace {

using corvel_format::kRootNames;

// text is what is searched for in the script, name is what messages call the section.
struct SectionHeader {
    const char* text;
    const char* name;
};

// The order of this table matters: CheckLayout demands that the headers stand in the script in the
// same order.
const SectionHeader kSectionHeaders[CORVEL_SECTION_COUNT] = {
    {corvel_format::kSectionHeaders[0], corvel_format::kSectionNames[0]},
    {corvel_format::kSectionHeaders[1], corvel_format::kSectionNames[1]},
    {corvel_format::kSectionHeaders[2], corvel_format::kSectionNames[2]},
    {corvel_format::kSectionHeaders[3], corvel_format::kSectionNames[3]},
    {corvel_format::kSectionHeaders[4], corvel_format::kSectionNames[4]},
};

// Smallest encodings: a value is a lone NUL and a flag; a key is a flag, a one-byte name with
// its NUL and an empty tree.
const uint32_t kMinValueEntry = 5;
// 14 is 4 bytes of flag, 2 of name with its NUL, and 8 for the two zero counts of a tree without
// values and subkeys.
const uint32_t kMinSubkeyEntry = 14;
const uint32_t kMaxKeyDepth = corvel_format::kMaxKeyDepth;
const uint32_t kTrailer = corvel_format::kLayerTrailerBytes;


// Joined to the end of an error text, hence the colon at its start.
const char kCorrupt[] = ": the uninstaller reports \"" CORVEL_MESSAGE_CORRUPT "\"";

// The length is passed on, so NULs inside the bytes survive; the header line and the registry
// section both depend on that.
std::string ToStd(const ByteString& s) {
    return s.Length() ? std::string(reinterpret_cast<const char*>(s.Bytes()), s.Length()) : std::string();
}

// Append takes a length where Assign takes only text, so the string is emptied first and then
// filled; bytes after a NUL are kept.
void SetBytes(ByteString& s, const std::string& bytes) {
    s.Assign("");
    if (!bytes.empty()) s.Append(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Numbers and short fixed words only; names go through QuoteAnsi and are joined on.
__attribute__((format(printf, 1, 2))) std::string Format(const char* format, ...) {
    // vsnprintf cuts a longer text at 199 characters, which is why names of unknown length must be
    // joined on outside this function.
    char text[200];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

std::string Counted(size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string Indexed(const char* list, size_t index) { return std::string(list) + "[" + std::to_string(index) + "]"; }

// The lines of a list as the stages read them (text mode), each with whether a NUL cut it short.
struct ListLine {
    std::string_view text;  // within the list's section
    bool cutAtNul;
};

// As ByteString::ReadLine reads them, without a block of the platform's memory per line: a line
// runs to the first CR LF, the last one to the end; text mode cuts a line that CR LF ends at its
// first NUL.
std::vector<ListLine> ReadListLines(const ByteString& list) {
    // The views point into list, so it must outlive the result. "a", CR LF, "b" gives two lines; a
    // CR LF at the very end adds no empty line, but two in a row do give one between them.
    std::vector<ListLine> lines;
    const char* bytes = reinterpret_cast<const char*>(list.Bytes());
    std::string_view rest(bytes ? bytes : "", list.Length());
    while (!rest.empty()) {
        size_t end = rest.find("\r\n");
        if (end == std::string_view::npos) {
            // The last line has no CR LF, so it keeps any NUL it holds and is not marked as cut.
            lines.push_back(ListLine{rest, false});
            break;
        }
        std::string_view line = rest.substr(0, end);
        size_t nul = line.find('\0');
        // Without a NUL, nul is npos and substr takes the whole line.
        lines.push_back(ListLine{line.substr(0, nul), nul != std::string_view::npos});
        rest.remove_prefix(end + 2);
    }
    return lines;
}

// A list's lines: as read from a script, or the lines that it is composed of, which no NUL cut
// (they are looked at where they are, not copied: a product's file list is most of its script).
class ListLines {
public:
    explicit ListLines(std::vector<ListLine> read) : read_(std::move(read)) {}
    // Only the address is kept, so the vector must outlive this object; a temporary must not be
    // passed.
    explicit ListLines(const std::vector<std::string>& given) : given_(&given) {}
    size_t size() const { return given_ ? given_->size() : read_.size(); }
    std::string_view text(size_t i) const { return given_ ? std::string_view((*given_)[i]) : read_[i].text; }
    bool cutAtNul(size_t i) const { return !given_ && read_[i].cutAtNul; }

private:
    // Left empty when given_ is set; given_ alone decides which of the two sources the methods
    // read.
    std::vector<ListLine> read_;
    const std::vector<std::string>* given_ = nullptr;
};

// Called after the lines themselves are described, so these warnings follow those about short
// lines of the same list.
void WarnCutLines(const char* listName, const ListLines& lines, ScriptReport& report) {
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines.cutAtNul(i))
            report.warnings.push_back(Indexed(listName, i) + ": holds a NUL; the uninstaller reads only " +
                                      QuoteAnsi(std::string(lines.text(i)), report.codePage));
}

// stageSkipsShortLines only picks the wording of the warning: for false it also spells out that no
// use count changes and no file is removed. Warnings are given even when describeLines is off and
// the lines themselves are not printed.
void DescribeLines(const char* listName, const ListLines& lines, bool stageSkipsShortLines,
                   ScriptReport& report) {
    report.text += std::string(listName) + " (" + Counted(lines.size(), "line", "lines") + "):\n";
    for (size_t i = 0; i < lines.size(); ++i) {
        if (report.describeLines) report.text += "  [" + std::to_string(i) + "] " + QuoteAnsi(std::string(lines.text(i)), report.codePage) + "\n";
        if (lines.text(i).size() >= 3) continue;
        if (stageSkipsShortLines)
            report.warnings.push_back(Indexed(listName, i) + ": " + QuoteAnsi(std::string(lines.text(i)), report.codePage) +
                                      " is shorter than 3 bytes; the uninstaller passes over it");
        else
            report.warnings.push_back(Indexed(listName, i) + ": " + QuoteAnsi(std::string(lines.text(i)), report.codePage) +
                                      " is shorter than 3 bytes; the uninstaller passes over it: no use count is "
                                      "changed and no file is removed");
    }
    WarnCutLines(listName, lines, report);
}

// True when text is what ParseDecimal32 reads in full: blanks, an optional sign, digits.
bool IsPlainDecimal(const std::string& text) {
    // Blanks are the space and the bytes 0x09 to 0x0D. Range is not looked at: a number too large
    // for 32 bits still counts as plain.
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= 0x09 && text[i] <= 0x0D))) ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    size_t digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    // At least one digit is required: for "-" both i and digits are 1, so it fails. "12x" fails
    // too, because i stops at 2 of 3.
    return i > digits && i == text.size();
}

// Each line is looked at twice: ParseBackupRecord gives the values to print, and a split of the
// raw text at its TABs shows where those values came from something malformed.
void DescribeBackups(const ByteString& list, ScriptReport& report) {
    std::vector<ListLine> lines = ReadListLines(list);
    report.text += "backups (" + Counted(lines.size(), "line", "lines") + "):\n";
    ByteString line;
    BackupRecord record;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string text(lines[i].text);
        std::string where = Indexed("backups", i);
        if (text.size() < 3) {
            if (report.describeLines) report.text += "  [" + std::to_string(i) + "] " + QuoteAnsi(text, report.codePage) + "\n";
            report.warnings.push_back(where + ": " + QuoteAnsi(text, report.codePage) +
                                      " is shorter than 3 bytes; the uninstaller passes over it");
            continue;
        }
        SetBytes(line, text);
        ParseBackupRecord(line, record);
        // A version packs two 16-bit parts into each number: a fileVersionMS of 65538 is
        // 0x00010002 and prints as "1.2".
        if (report.describeLines)
            report.text += "  [" + std::to_string(i) + "] backupPath " + QuoteAnsi(ToStd(record.backupPath), report.codePage) +
                       " targetPath " + QuoteAnsi(ToStd(record.targetPath), report.codePage) +
                       Format(" fileVersion \"%u.%u.%u.%u\"", record.fileVersionMS >> 16, record.fileVersionMS & 0xFFFFu,
                              record.fileVersionLS >> 16, record.fileVersionLS & 0xFFFFu) +
                       Format(" writeTime [%u, %u]\n", record.writeTimeHigh, record.writeTimeLow);

        std::vector<std::string> fields;
        size_t start = 0;
        // At most five TABs split the line; the sixth field takes the rest with any further TABs
        // in it. So fields never exceeds 6, and a sixth TAB shows up as a last number that is not
        // plain.
        for (int k = 0; k < 5; ++k) {
            size_t tab = text.find('\t', start);
            if (tab == std::string::npos) break;
            fields.push_back(text.substr(start, tab - start));
            start = tab + 1;
        }
        fields.push_back(text.substr(start));
        // Too few fields end the checks for this line, because the number checks below index
        // fields 2 to 5.
        if (fields.size() != 6) {
            report.warnings.push_back(where + Format(": holds %lu TABs, not 5; the missing fields read as the rest "
                                                     "of the line",
                                                     static_cast<unsigned long>(fields.size() - 1)));
            continue;
        }
        // In the order of the line's fields, which start with the two paths; entry k names field 2
        // + k.
        static const char* const kNumberNames[] = {"fileVersionMS", "fileVersionLS", "writeTimeHigh", "writeTimeLow"};
        for (int k = 0; k < 4; ++k)
            if (!IsPlainDecimal(fields[2 + k]))
                report.warnings.push_back(where + ": " + kNumberNames[k] + " " + QuoteAnsi(fields[2 + k], report.codePage) +
                                          " is not a plain decimal number; the uninstaller reads it as " +
                                          std::to_string(ParseDecimal32(fields[2 + k].c_str())));
    }
    // The lines are moved away here, so this must stay the last use of them.
    WarnCutLines("backups", ListLines(std::move(lines)), report);
}

// Each directory is paired with the first later line below it. The later lines are taken in
// order, each looking up the lines still unpaired that name one of its parents, so that a list
// of tens of thousands of directories is not compared pair by pair. A parent is every byte
// string before a backslash byte, as the uninstaller compares names byte by byte.
void WarnParentsBeforeChildren(const ListLines& directories, ScriptReport& report) {
    // The map below holds views into these strings. All of them are therefore made before the
    // pairing starts, and the vector must not change afterwards.
    std::vector<std::string> folded;
    folded.reserve(directories.size());
    for (size_t i = 0; i < directories.size(); ++i) folded.push_back(FoldPath(std::string(directories.text(i)), report.codePage));
    const size_t kNone = static_cast<size_t>(-1);
    std::vector<size_t> child(folded.size(), kNone);
    // From a folded name to the lines that carry it and have met no subdirectory yet. A directory
    // listed twice has both its lines under one name, and both are paired together.
    std::unordered_map<std::string_view, std::vector<size_t>> unpaired;
    for (size_t j = 0; j < folded.size(); ++j) {
        // The length is that of the line as written, not as folded. Lines the uninstaller passes
        // over count neither as parent nor as child.
        if (directories.text(j).size() < 3) continue;
        const std::string_view name = folded[j];
        for (size_t cut = name.find('\\'); cut != std::string_view::npos; cut = name.find('\\', cut + 1)) {
            auto parents = unpaired.find(name.substr(0, cut));
            if (parents == unpaired.end()) continue;
            for (size_t i : parents->second) child[i] = j;
            unpaired.erase(parents);
        }
        // Added only after its own lookups, so a line can be a parent just for lines that come
        // later.
        if (!folded[j].empty()) unpaired[name].push_back(j);
    }
    // A separate pass, so that the warnings come in list order and not in the order in which
    // children were met.
    for (size_t i = 0; i < folded.size(); ++i) {
        if (child[i] == kNone) continue;
        const size_t j = child[i];
        report.warnings.push_back(Indexed("directories", i) + ": " + QuoteAnsi(std::string(directories.text(i)), report.codePage) +
                                  " is listed before its subdirectory " + Indexed("directories", j) + " " +
                                  QuoteAnsi(std::string(directories.text(j)), report.codePage) +
                                  "; directories are removed in list order, so it will not be empty and stays");
    }
}

// Reads the registry section with every count and name checked against the bytes that are
// there; prints the tree and notes the first way in which it is not well formed.
class TreeReader {
public:
    // Only a reference to section is kept, so the string must live until Describe returns.
    TreeReader(const std::string& section, ScriptReport& report) : bytes_(section), report_(report) {}

    void Describe() {
        report_.text += "registry (" + std::to_string(bytes_.size()) + " bytes):\n";
        // An empty section is no registry work at all; the uninstaller accepts it.
        if (bytes_.empty()) return;
        // The four root trees follow one another without any mark between them, so once one
        // breaks, the start of the next is unknown and the loop ends. Four empty trees take 32
        // bytes, 8 each for two zero counts.
        for (int root = 0; root < 4 && problem_.empty(); ++root) {
            report_.text += std::string("  ") + kRootNames[root] + "\n";
            path_.assign(1, kRootNames[root]);
            ReadTree();
        }
        // The uninstaller's own check decides; the reading above only says where it goes wrong.
        if (!IsWellFormedRegistryTree(reinterpret_cast<const uint8_t*>(bytes_.data()),
                                      static_cast<uint32_t>(bytes_.size()))) {
            report_.errors.push_back("registry tree is not well formed: " +
                                     (problem_.empty() ? std::string("the uninstaller's check refuses it") : problem_) +
                                     kCorrupt);
        } else if (position_ < bytes_.size()) {
            // position_ is the end of the fourth tree here; anything beyond it does no harm to the
            // check, so it is a warning and not an error.
            report_.warnings.push_back(Format("registry: %lu bytes after the fourth root tree are never read",
                                              static_cast<unsigned long>(bytes_.size() - position_)));
        }
    }

private:
    // One key whose subkeys are being read. Nesting is held in a vector of these instead of in
    // recursive calls.
    struct Level {
        uint32_t subkeysLeft;
    };

    // Keeps only the first problem, since later ones may merely follow from it. Returns false so
    // that a reader can fail in the same statement.
    bool Broken(const std::string& what) {
        if (problem_.empty()) problem_ = what;
        return false;
    }

    bool ReadNumber(const char* what, uint32_t& value) {
        // position_ never passes the size, as it moves only over bytes that were found to be
        // there; this subtraction therefore cannot wrap.
        if (bytes_.size() - position_ < 4)
            return Broken(Format("the %s at offset %lu needs 4 bytes, %lu are left", what,
                                 static_cast<unsigned long>(position_),
                                 static_cast<unsigned long>(bytes_.size() - position_)));
        const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes_.data()) + position_;
        // The highest byte comes first: 00 00 01 02 reads as 258. The payload offset at the end of
        // an uninstaller file has the opposite order.
        value = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
        position_ += 4;
        return true;
    }

    bool ReadName(std::string& name) {
        size_t nul = bytes_.find('\0', position_);
        if (nul == std::string::npos)
            return Broken(Format("the name at offset %lu has no NUL", static_cast<unsigned long>(position_)));
        name = bytes_.substr(position_, nul - position_);
        position_ = static_cast<uint32_t>(nul + 1);
        return true;
    }

    // Must be called right after the count is read, as the message takes position_ - 4 for its
    // offset. Dividing the bytes left avoids a product that could overflow: with 100 bytes left
    // and a smallest entry of 14, a count of 7 passes and 8 is refused. A huge count is thus
    // stopped before any loop runs on it.
    bool CheckCount(const char* what, uint32_t count, uint32_t smallestEntry) {
        uint32_t left = static_cast<uint32_t>(bytes_.size() - position_);
        if (count <= left / smallestEntry) return true;
        return Broken(Format("the %s %lu at offset %lu announces more entries than the %lu bytes after it can hold",
                             what, static_cast<unsigned long>(count), static_cast<unsigned long>(position_ - 4),
                             static_cast<unsigned long>(left)));
    }

    // The root's name alone gives 4 spaces, two more than its own line. A key is printed before
    // its name joins path_, so its values stand one step deeper than the key.
    std::string Indent() const { return std::string(2 * path_.size() + 2, ' '); }

    std::string PathText() const {
        std::string text;
        for (const std::string& name : path_) text += (text.empty() ? "" : "\\") + name;
        return text;
    }

    // The values and the subkey count of one KeyTree; the subkeys are the caller's.
    bool ReadTreeHead(uint32_t& subkeyCount) {
        uint32_t valueCount;
        if (!ReadNumber("ValueCount", valueCount) || !CheckCount("ValueCount", valueCount, kMinValueEntry))
            return false;
        for (uint32_t v = 0; v < valueCount; ++v) {
            std::string name;
            uint32_t flag;
            if (!ReadName(name) || !ReadNumber("value's DeleteFlag", flag)) return false;
            if (report_.describeLines)
                report_.text += Indent() + "value " + QuoteAnsi(name, report_.codePage) +
                            Format(" flag %lu (%s)\n", static_cast<unsigned long>(flag), flag == 1 ? "deleted" : "left alone");
            // Only 1 deletes a value, so a flag such as 2 gets a warning; 0 leaves it alone
            // without one. For keys any flag other than 0 counts as deletion, so they have no such
            // warning.
            if (flag != 1 && flag != 0)
                report_.warnings.push_back("registry: " + PathText() + " value " + QuoteAnsi(name, report_.codePage) +
                                           Format(": delete flag %lu is not 1, so the value is left alone",
                                                  static_cast<unsigned long>(flag)));
        }
        // The count stands behind the values, so it can be read only when the loop has passed over
        // all of them.
        return ReadNumber("SubkeyCount", subkeyCount) && CheckCount("SubkeyCount", subkeyCount, kMinSubkeyEntry);
    }

    // A tree is a value count, the values, a subkey count and the subkeys, each a flag, a name and
    // a tree of its own. A root with the single empty key "A" takes 22 bytes: 8 for its counts and
    // 14 for the key. Any failed read returns at once and leaves the reason in problem_.
    void ReadTree() {
        std::vector<Level> levels;
        uint32_t subkeyCount;
        if (!ReadTreeHead(subkeyCount)) return;
        levels.push_back(Level{subkeyCount});
        size_t rootDepth = path_.size();
        while (!levels.empty()) {
            // All subkeys of this key are read, so its name leaves path_ as well. The root's own
            // level has no name to remove: path_ keeps the root's name.
            if (levels.back().subkeysLeft == 0) {
                levels.pop_back();
                if (path_.size() > rootDepth) path_.pop_back();
                continue;
            }
            // Counted off before the subkey is read, because the push_back below may move the
            // levels.
            --levels.back().subkeysLeft;
            uint32_t flag;
            std::string name;
            if (!ReadNumber("key's DeleteFlag", flag) || !ReadName(name)) return;
            if (report_.describeLines)
                report_.text += Indent() + "key " + QuoteAnsi(name, report_.codePage) +
                            Format(" flag %lu (%s)\n", static_cast<unsigned long>(flag), flag ? "deleted once empty" : "kept");
            if (name.empty()) {
                // position_ is already behind the name's NUL, so one less is where the empty name
                // stands.
                Broken(Format("the key name at offset %lu is empty, which would open its parent key itself",
                              static_cast<unsigned long>(position_ - 1)));
                return;
            }
            path_.push_back(name);
            // path_ also holds the root's name, which is no level of its own, hence the 1 taken
            // off.
            if (path_.size() - 1 > kMaxKeyDepth) {
                Broken(Format("keys nest deeper than the registry's %u levels", kMaxKeyDepth));
                return;
            }
            if (!ReadTreeHead(subkeyCount)) return;
            levels.push_back(Level{subkeyCount});
        }
    }

    const std::string& bytes_;
    ScriptReport& report_;
    uint32_t position_ = 0;
    std::string problem_;
    std::vector<std::string> path_;
};

void DescribeHeader(const ByteString& script, ScriptReport& report) {
    HeaderLine header;
    ReadHeaderLine(script, header);
    std::string line = ToStd(header.line);
    // The raw fields are kept beside the parsed header so that the warnings can compare what was
    // written with what is used. Missing fields are filled up as empty ones, so that fields[1] and
    // fields[2] exist even for a line without a NUL.
    std::vector<std::string> fields = SplitAtByte(line, '\0');
    fields.resize(fields.size() < 3 ? 3 : fields.size());

    report.text += "header line (" + std::to_string(line.size()) + " bytes):\n";
    report.text += "  productName " + QuoteAnsi(ToStd(header.productName), report.codePage) + "\n";
    report.text += "  preUninstallCode " + QuoteAnsi(ToStd(header.preUninstallCode), report.codePage) + "\n";
    report.text += "  preUninstallProgram " + QuoteAnsi(fields[2], report.codePage) + "\n";
    report.text += header.namesProgram ? "  the uninstaller runs " + QuoteAnsi(ToStd(header.preUninstallProgram), report.codePage) +
                                             " first; its exit code 0 stops the uninstallation\n"
                                       : std::string("  no pre-uninstall program is run\n");

    const std::string& code = fields[1];
    // An empty code and the two fixed ones mean that no program is wanted; any other text asks for
    // one.
    bool codeNamesProgram = !code.empty() && code != CORVEL_CODE_NO_PROGRAM_1 && code != CORVEL_CODE_NO_PROGRAM_2;
    if (!codeNamesProgram && !fields[2].empty())
        report.warnings.push_back("header: preUninstallProgram " + QuoteAnsi(fields[2], report.codePage) +
                                  " is never run, because preUninstallCode is " + QuoteAnsi(code, report.codePage));
    if (codeNamesProgram && fields[2].empty())
        report.warnings.push_back("header: preUninstallCode " + QuoteAnsi(code, report.codePage) +
                                  " asks for a pre-uninstall program, but preUninstallProgram is empty");
    if (fields.size() > 3)
        report.warnings.push_back("header: the bytes after the header line's third NUL are ignored");
}

bool CheckLayout(const ByteString& script, SectionLayout& layout, ScriptReport& report) {
    // The uninstaller's own check decides. The loop below runs only after a refusal, to find the
    // reason for the message.
    if (HasSectionLayout(script, layout)) return true;
    uint32_t previous = 0;
    const char* previousName = nullptr;
    for (const SectionHeader& header : kSectionHeaders) {
        uint32_t p = script.Find(header.text, 0, true);
        if (p == ByteString::kNotFound) {
            report.errors.push_back(std::string("section header \"") + header.name + "\" CR LF is missing" + kCorrupt);
            return false;
        }
        if (previousName && p < previous) {
            report.errors.push_back(std::string("section header \"") + header.name + "\" stands before \"" +
                                    previousName + "\"" + kCorrupt);
            return false;
        }
        previous = p;
        previousName = header.name;
    }
    // Every header was found and in the right order, so a repeated one is the reason left to
    // report.
    report.errors.push_back(std::string("a section header stands twice before the registry section") + kCorrupt);
    return false;
}

// The header, the layout, then each section of script. The three lists' lines are read from it,
// or, when given (shared files, files, directories), taken as they stand.
void DescribeSections(ByteString& script, const std::vector<std::string>* const* given, ScriptReport& report) {
    // The header needs no section layout, so it is described even when the layout turns out
    // broken.
    DescribeHeader(script, report);
    SectionLayout layout;
    if (!CheckLayout(script, layout, report)) return;

    ScriptSections sections;
    SplitSections(script, layout, sections);
    // The indexes 0, 1 and 2 follow the order of given. Lines read from a section are views into
    // sections, which therefore has to live until the last list is done.
    auto lines = [&](int list, const ByteString& section) {
        return given ? ListLines(*given[list]) : ListLines(ReadListLines(section));
    };
    DescribeLines("sharedFiles", lines(0, sections.sharedList), false, report);
    DescribeBackups(sections.backupList, report);
    DescribeLines("files", lines(1, sections.fileList), true, report);
    // Held in a variable because two functions need it: the second looks at the order of the
    // lines, not at each alone.
    ListLines directories = lines(2, sections.directoryList);
    DescribeLines("directories", directories, true, report);
    WarnParentsBeforeChildren(directories, report);

    // After SplitSections, script is read as the registry section, so the split has to come first.
    // The temporary string lives until the end of this statement, which covers the whole of
    // Describe.
    TreeReader(ToStd(script), report).Describe();
}

}  // namespace

void DescribeScript(const std::string& scriptBytes, ScriptReport& report) {
    ByteString script;
    SetBytes(script, scriptBytes);
    DescribeSections(script, nullptr, report);
}

void DescribeComposedScript(const ScriptContents& contents, ScriptReport& report) {
    // The lists of a large product are most of its script: the rest is composed and read.
    ScriptContents rest;
    // Everything but the three lists is copied. They stay empty in the composed script, and their
    // lines reach DescribeSections through the pointers below.
    rest.productName = contents.productName;
    rest.preUninstallCode = contents.preUninstallCode;
    rest.preUninstallProgram = contents.preUninstallProgram;
    rest.backups = contents.backups;
    for (int root = 0; root < kRootCount; ++root) rest.roots[root] = contents.roots[root];
    ByteString script;
    SetBytes(script, ComposeScript(rest));
    // The order must be the one that DescribeSections indexes: shared files, files, directories.
    const std::vector<std::string>* const lists[] = {&contents.sharedFiles, &contents.files, &contents.directories};
    DescribeSections(script, lists, report);
}

void DescribeUninstaller(const std::string& fileBytes, ScriptReport& report) {
    unsigned long size = static_cast<unsigned long>(fileBytes.size());
    // Also keeps size - 4 below from wrapping.
    if (size < 4) {
        report.errors.push_back(Format("the file holds %lu bytes, too few for the 4-byte payload offset", size));
        return;
    }
    const uint8_t* tail = reinterpret_cast<const uint8_t*>(fileBytes.data()) + size - 4;
    // The lowest byte comes first: 70 02 00 00 is 624. In a file of 1000 bytes the payload then
    // runs from 624 to 996 and holds 372 bytes.
    uint32_t offset = uint32_t(tail[0]) | (uint32_t(tail[1]) << 8) | (uint32_t(tail[2]) << 16) | (uint32_t(tail[3]) << 24);
    report.text += Format("file: %lu bytes; payload at offset %u", size, offset);
    // An offset equal to size - 4 passes with an empty payload, which the first layer then refuses
    // as shorter than its trailer.
    if (offset > size - 4) {
        report.text += "\n";
        report.errors.push_back(Format("the payload offset %u lies past the payload's end at %lu", offset, size - 4) +
                                ": the uninstaller reports \"Out of memory. Aborting.\"");
        return;
    }
    report.text += Format(", %lu bytes\n", size - 4 - offset);

    ByteString layer;
    SetBytes(layer, fileBytes.substr(offset, size - 4 - offset));
    const char* const kLayerNames[] = {"outer layer", "inner layer"};
    // Both rounds work on the same string: what the first leaves in layer is the input of the
    // second, and what the second leaves is the script.
    for (const char* name : kLayerNames) {
        uint32_t n = layer.Length();
        if (n < kTrailer) {
            report.errors.push_back(std::string(name) + Format(": %u bytes, fewer than its %u-byte trailer", n, kTrailer) +
                                    kCorrupt);
            return;
        }
        // Read before UnscrambleLayer, which changes the layer in place. The length check above
        // keeps n - kTrailer from wrapping.
        uint8_t step = layer.CharAt(n - kTrailer), base = layer.CharAt(n - kTrailer + 1);
        bool intact = UnscrambleLayer(layer);
        report.text += std::string(name) + Format(": %u bytes, step %u, base %u, ", n, unsigned(step), unsigned(base)) +
                       (intact ? "check bytes match\n" : "check bytes differ\n");
        if (!intact) {
            // The result of a failed layer is not used any further, so the script is described
            // only when both layers pass.
            report.errors.push_back(std::string(name) + ": its check bytes differ from its lane sums" + kCorrupt);
            return;
        }
    }
    report.text += Format("script: %u bytes\n", layer.Length());
    DescribeScript(ToStd(layer), report);
}
