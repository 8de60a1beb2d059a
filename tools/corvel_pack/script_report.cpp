/*
 * Explains a script or a finished uninstaller in words, and collects the errors and warnings that
 * go with it. An uninstaller is opened from the outside in: the payload offset at the file's end,
 * two scrambled layers, then the script. The script's header line is described first, then its
 * layout is checked, and only a sound layout leads on to the five sections. Contents that are not
 * yet written take the same path, with their long lists handed over beside a small composed
 * script. Everything is gathered in one ScriptReport, whose describeLines limits the printed
 * detail but not the warnings.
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
#include "tools/writer/script_reader.h"
#include "tools/corvel_pack/ansi_text.h"
#include "tools/corvel_pack/manifest_checks.h"

namespace {

using corvel_format::kRootNames;

const uint32_t kMaxKeyDepth = corvel_format::kMaxKeyDepth;
const size_t kShortestLine = corvel_format::kShortestLine;
const uint32_t kTrailer = corvel_format::kLayerTrailerBytes;


// Begins with a colon because it is joined onto a message that has no end punctuation of its own.
const char kCorrupt[] = ": the uninstaller reports \"" CORVEL_MESSAGE_CORRUPT "\"";

// The length is passed on, so a NUL inside the bytes does not end the text.
std::string ToStd(const ByteString& s) {
    return s.Length() ? std::string(reinterpret_cast<const char*>(s.Bytes()), s.Length()) : std::string();
}

// Replaces what s held. The bytes are appended with their count, because a line may hold a NUL.
void SetBytes(ByteString& s, const std::string& bytes) {
    s.Assign("");
    if (!bytes.empty()) s.Append(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Numbers and short fixed words only; names go through QuoteAnsi and are joined on.
__attribute__((format(printf, 1, 2))) std::string Format(const char* format, ...) {
    char text[200];
    va_list args;
    va_start(args, format);
    // Anything beyond 199 bytes is cut without a sign, which is why names of unknown length must
    // not be passed in.
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

std::string Counted(size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Gives files[3], the same spelling that ManifestPlaces uses for an item of a list. Messages start
// with it, so the two spellings have to stay alike.
std::string Indexed(const char* list, size_t index) { return std::string(list) + "[" + std::to_string(index) + "]"; }

// The lines of a list as the stages read them (text mode), each with whether a NUL cut it short.
struct ListLine {
    // A view into the script's bytes, valid only as long as the script is neither changed nor
    // freed.
    std::string_view text;  // within the list's section
    bool cutAtNul;
};

// As the stages read them (text mode), without a block of the platform's memory per line: a
// line runs to the first CR LF, the last one to the end; text mode cuts a line that CR LF ends
// at its first NUL.
std::vector<ListLine> ReadListLines(const std::string& script, const corvel_script_layout& layout, int section) {
    std::vector<ListLine> lines;
    size_t position = layout.body_start[section];
    corvel_list_line line;
    while (corvel_next_line(reinterpret_cast<const uint8_t*>(script.data()), layout.body_end[section], &position, &line)) {
        // A line "ab", NUL, "cd" that CR LF ends is read as "ab" and marked as cut. The same bytes
        // at the section's end without CR LF are kept in full and not marked.
        const bool cut = line.ended && line.nul < line.length;
        lines.push_back(ListLine{std::string_view(script).substr(line.offset, cut ? line.nul : line.length), cut});
    }
    return lines;
}

// A list's lines: as read from a script, or the lines that it is composed of, which no NUL cut
// (they are looked at where they are, not copied: a product's file list is most of its script).
class ListLines {
public:
    explicit ListLines(std::vector<ListLine> read) : read_(std::move(read)) {}
    // Only the address is kept, so the given vector must outlive this object.
    explicit ListLines(const std::vector<std::string>& given) : given_(&given) {}
    size_t size() const { return given_ ? given_->size() : read_.size(); }
    std::string_view text(size_t i) const { return given_ ? std::string_view((*given_)[i]) : read_[i].text; }
    bool cutAtNul(size_t i) const { return !given_ && read_[i].cutAtNul; }

private:
    std::vector<ListLine> read_;
    // Null means that the lines in read_ count. An empty given list is still not null, so it
    // correctly has no lines.
    const std::vector<std::string>* given_ = nullptr;
};

// The quoted text is already the shortened one, that is, what is left before the NUL.
void WarnCutLines(const char* listName, const ListLines& lines, ScriptReport& report) {
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines.cutAtNul(i))
            report.warnings.push_back(Indexed(listName, i) + ": holds a NUL; the uninstaller reads only " +
                                      QuoteAnsi(std::string(lines.text(i)), report.codePage));
}

// The heading with the count is always written, the lines themselves only with describeLines. The
// flag stageSkipsShortLines changes nothing but the wording of the warning: for shared files it
// also says that no use count changes.
void DescribeLines(const char* listName, const ListLines& lines, bool stageSkipsShortLines,
                   ScriptReport& report) {
    report.text += std::string(listName) + " (" + Counted(lines.size(), "line", "lines") + "):\n";
    for (size_t i = 0; i < lines.size(); ++i) {
        if (report.describeLines) report.text += "  [" + std::to_string(i) + "] " + QuoteAnsi(std::string(lines.text(i)), report.codePage) + "\n";
        // The length is measured after the cut at a NUL, so a long line with an early NUL can also
        // be too short.
        if (lines.text(i).size() >= kShortestLine) continue;
        if (stageSkipsShortLines)
            report.warnings.push_back(Indexed(listName, i) + ": " + QuoteAnsi(std::string(lines.text(i)), report.codePage) +
                                      " is shorter than " + std::to_string(kShortestLine) + " bytes; the uninstaller passes over it");
        else
            report.warnings.push_back(Indexed(listName, i) + ": " + QuoteAnsi(std::string(lines.text(i)), report.codePage) +
                                      " is shorter than " + std::to_string(kShortestLine) + " bytes; the uninstaller passes over it: no use count is "
                                      "changed and no file is removed");
    }
    WarnCutLines(listName, lines, report);
}

// True when text is what ParseDecimal32 reads in full: blanks, an optional sign, digits.
bool IsPlainDecimal(const std::string& text) {
    // " +12" and "007" pass; "", "-" and "12 " do not, as there must be a digit and nothing may
    // follow the digits. Whether the number fits into 32 bits is not looked at.
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= 0x09 && text[i] <= 0x0D))) ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    size_t digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i > digits && i == text.size();
}

// Each record is looked at twice: ParseBackupRecord gives the values that the report prints, and a
// separate split at the TABs finds out whether the line had the right shape for them.
void DescribeBackups(std::vector<ListLine> lines, ScriptReport& report) {
    report.text += "backups (" + Counted(lines.size(), "line", "lines") + "):\n";
    ByteString line;
    BackupRecord record;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string text(lines[i].text);
        std::string where = Indexed("backups", i);
        if (text.size() < kShortestLine) {
            if (report.describeLines) report.text += "  [" + std::to_string(i) + "] " + QuoteAnsi(text, report.codePage) + "\n";
            report.warnings.push_back(where + ": " + QuoteAnsi(text, report.codePage) +
                                      " is shorter than " + std::to_string(kShortestLine) + " bytes; the uninstaller passes over it");
            // A line that is passed over has no fields worth checking, so neither the parser nor
            // the split sees it.
            continue;
        }
        SetBytes(line, text);
        ParseBackupRecord(line, record);
        if (report.describeLines)
            report.text += "  [" + std::to_string(i) + "] backupPath " + QuoteAnsi(ToStd(record.backupPath), report.codePage) +
                       " targetPath " + QuoteAnsi(ToStd(record.targetPath), report.codePage) +
                       Format(" fileVersion \"%u.%u.%u.%u\"", record.fileVersionMS >> 16, record.fileVersionMS & 0xFFFFu,
                              record.fileVersionLS >> 16, record.fileVersionLS & 0xFFFFu) +
                       Format(" writeTime [%u, %u]\n", record.writeTimeHigh, record.writeTimeLow);

        std::vector<std::string> fields;
        size_t start = 0;
        // The split stops one short of the number of fields, so a surplus TAB stays in the last
        // one. A last field of "7", TAB, "8" is then reported as not being a plain decimal number.
        for (unsigned k = 0; k + 1 < CORVEL_BACKUP_FIELDS; ++k) {
            size_t tab = text.find('\t', start);
            if (tab == std::string::npos) break;
            fields.push_back(text.substr(start, tab - start));
            start = tab + 1;
        }
        // What follows the last TAB is always added, even when empty, so the number of TABs found
        // is one less than the number of fields.
        fields.push_back(text.substr(start));
        if (fields.size() != CORVEL_BACKUP_FIELDS) {
            report.warnings.push_back(where + Format(": holds %lu TABs, not 5; the missing fields read as the rest "
                                                     "of the line",
                                                     static_cast<unsigned long>(fields.size() - 1)));
            // The checks below read the fields 2 to 5, which a line with too few TABs does not
            // have.
            continue;
        }
        static const char* const kNumberNames[] = {"fileVersionMS", "fileVersionLS", "writeTimeHigh", "writeTimeLow"};
        // The fields 0 and 1 are the two paths; the four numbers start at 2, in the order of
        // kNumberNames.
        for (int k = 0; k < 4; ++k)
            if (!IsPlainDecimal(fields[2 + k]))
                report.warnings.push_back(where + ": " + kNumberNames[k] + " " + QuoteAnsi(fields[2 + k], report.codePage) +
                                          " is not a plain decimal number; the uninstaller reads it as " +
                                          std::to_string(ParseDecimal32(fields[2 + k].c_str())));
    }
    // The lines are moved away here, so this must stay their last use.
    WarnCutLines("backups", ListLines(std::move(lines)), report);
}

// Each directory is paired with the first later line below it. The later lines are taken in
// order, each looking up the lines still unpaired that name one of its parents, so that a list
// of tens of thousands of directories is not compared pair by pair. A parent is every byte
// string before a backslash byte, as the uninstaller compares names byte by byte.
void WarnParentsBeforeChildren(const ListLines& directories, ScriptReport& report) {
    std::vector<std::string> folded;
    folded.reserve(directories.size());
    // All folded names are in place before the first view of one is taken. The map's keys below
    // point into this vector, which must not change from here on.
    for (size_t i = 0; i < directories.size(); ++i) folded.push_back(FoldPath(std::string(directories.text(i)), report.codePage));
    const size_t kNone = static_cast<size_t>(-1);
    std::vector<size_t> child(folded.size(), kNone);
    std::unordered_map<std::string_view, std::vector<size_t>> unpaired;
    for (size_t j = 0; j < folded.size(); ++j) {
        // A line that the uninstaller passes over removes nothing, so it is neither a parent nor a
        // child.
        if (directories.text(j).size() < kShortestLine) continue;
        const std::string_view name = folded[j];
        // For a folded C:\Acme\bin this looks up the part before each backslash: the drive, then
        // C:\Acme. The depth of the path, not the length of the list, sets the number of lookups.
        for (size_t cut = name.find('\\'); cut != std::string_view::npos; cut = name.find('\\', cut + 1)) {
            auto parents = unpaired.find(name.substr(0, cut));
            if (parents == unpaired.end()) continue;
            for (size_t i : parents->second) child[i] = j;
            // Taking the parents out of the map keeps the first child found; a later one no longer
            // meets them.
            unpaired.erase(parents);
        }
        // The line is added after its own lookups, so it can be a parent only to later lines.
        // Equal lines share one entry and are all paired with the same child.
        if (!folded[j].empty()) unpaired[name].push_back(j);
    }
    // A second pass puts the warnings in list order. With C:\Acme at 0 and C:\Acme\bin at 1,
    // child[0] is 1 and one warning results; the other way round there is none.
    for (size_t i = 0; i < folded.size(); ++i) {
        if (child[i] == kNone) continue;
        const size_t j = child[i];
        report.warnings.push_back(Indexed("directories", i) + ": " + QuoteAnsi(std::string(directories.text(i)), report.codePage) +
                                  " is listed before its subdirectory " + Indexed("directories", j) + " " +
                                  QuoteAnsi(std::string(directories.text(j)), report.codePage) +
                                  "; directories are removed in list order, so it will not be empty and stays");
    }
}

// Prints the registry section's tree as script_reader walks it, and notes the first way in
// which it is not well formed.
class TreeReader {
public:
    // Both references are kept, so the section's text must live until Describe has returned.
    TreeReader(const std::string& section, ScriptReport& report) : bytes_(section), report_(report) {}

    void Describe() {
        report_.text += "registry (" + std::to_string(bytes_.size()) + " bytes):\n";
        // An empty section is no registry work at all; the uninstaller accepts it.
        if (bytes_.empty()) return;
        corvel_tree_walk walk;
        corvel_tree_begin(&walk, reinterpret_cast<const uint8_t*>(bytes_.data()), bytes_.size());
        corvel_tree_item item;
        size_t position = 0;
        std::string problem;
        for (bool going = true; going;) {
            switch (corvel_tree_next(&walk, &item)) {
            case CORVEL_TREE_ROOT:
                report_.text += std::string("  ") + kRootNames[item.root] + "\n";
                // Assigning a single name drops the whole path of the root before, so each root
                // starts afresh.
                path_.assign(1, kRootNames[item.root]);
                break;
            case CORVEL_TREE_VALUE: DescribeValue(item); break;
            case CORVEL_TREE_KEY:
                if (report_.describeLines)
                    report_.text += Indent() + "key " + QuoteAnsi(Name(item), report_.codePage) +
                                    Format(" flag %lu (%s)\n", static_cast<unsigned long>(item.flag),
                                           item.flag ? "deleted once empty" : "kept");
                // The name is added only after its own line is printed, so the key is indented
                // like its parent's values, and what lies in it one step further.
                path_.push_back(Name(item));
                break;
            // Each end takes back the name that its key added, which keeps path_ equal to the
            // place of the walk.
            case CORVEL_TREE_KEY_END: path_.pop_back(); break;
            case CORVEL_TREE_DONE:
                position = item.offset;
                going = false;
                break;
            case CORVEL_TREE_BROKEN:
                // The text is kept back and used only if the uninstaller's check below refuses the
                // tree as well.
                problem = Problem(item);
                position = walk.position;
                going = false;
                break;
            }
        }
        // The uninstaller's own check decides; the walk above only says where it goes wrong.
        if (!IsWellFormedRegistryTree(reinterpret_cast<const uint8_t*>(bytes_.data()),
                                      static_cast<uint32_t>(bytes_.size()))) {
            // When the walk found nothing but the check refuses, problem is empty and a general
            // text stands in, so the error is not lost.
            report_.errors.push_back("registry tree is not well formed: " +
                                     (problem.empty() ? std::string("the uninstaller's check refuses it") : problem) +
                                     kCorrupt);
        } else if (position < bytes_.size()) {
            // Bytes left over do no harm to the tree, so they give a warning and not an error, and
            // only when the tree itself is accepted.
            report_.warnings.push_back(Format("registry: %lu bytes after the fourth root tree are never read",
                                              static_cast<unsigned long>(bytes_.size() - position)));
        }
    }

private:
    static std::string Name(const corvel_tree_item& item) {
        return std::string(reinterpret_cast<const char*>(item.name), item.name_length);
    }

    static std::string Problem(const corvel_tree_item& item) {
        // Indexed by item.number, so the order has to match the numbering that the tree walk uses.
        static const char* const kNumbers[] = {"ValueCount", "value's DeleteFlag", "SubkeyCount", "key's DeleteFlag"};
        const unsigned long at = static_cast<unsigned long>(item.offset), left = static_cast<unsigned long>(item.left);
        switch (item.problem) {
        case CORVEL_TREE_NUMBER_CUT:
            return Format("the %s at offset %lu needs 4 bytes, %lu are left", kNumbers[item.number], at, left);
        case CORVEL_TREE_NAME_CUT: return Format("the name at offset %lu has no NUL", at);
        case CORVEL_TREE_TOO_MANY:
            return Format("the %s %lu at offset %lu announces more entries than the %lu bytes after it can hold",
                          kNumbers[item.number], static_cast<unsigned long>(item.count), at, left);
        case CORVEL_TREE_EMPTY_NAME:
            return Format("the key name at offset %lu is empty, which would open its parent key itself", at);
        case CORVEL_TREE_TOO_DEEP: return Format("keys nest deeper than the registry's %u levels", kMaxKeyDepth);
        }
        // A problem without a case of its own gives an empty text, for which Describe puts in its
        // general one.
        return std::string();
    }

    void DescribeValue(const corvel_tree_item& item) {
        const std::string name = Name(item);
        if (report_.describeLines)
            report_.text += Indent() + "value " + QuoteAnsi(name, report_.codePage) +
                            Format(" flag %lu (%s)\n", static_cast<unsigned long>(item.flag),
                                   item.flag == 1 ? "deleted" : "left alone");
        // Only 1 deletes a value. 0 is the usual way to leave it alone and passes quietly, while a
        // flag of 2 has the same effect and gets a warning. Keys differ: any flag but 0 is
        // described there as deletion.
        if (item.flag != 1 && item.flag != 0)
            report_.warnings.push_back("registry: " + PathText() + " value " + QuoteAnsi(name, report_.codePage) +
                                       Format(": delete flag %lu is not 1, so the value is left alone",
                                              static_cast<unsigned long>(item.flag)));
    }

    // Directly below a root path_ holds one name, which gives 4 blanks; inside a key of that root
    // it is 6.
    std::string Indent() const { return std::string(2 * path_.size() + 2, ' '); }

    std::string PathText() const {
        std::string text;
        for (const std::string& name : path_) text += (text.empty() ? "" : "\\") + name;
        return text;
    }

    const std::string& bytes_;
    ScriptReport& report_;
    std::vector<std::string> path_;
};

void DescribeHeader(const std::string& script, const corvel_script_layout& layout, ScriptReport& report) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(script.data());
    std::string fields[3];
    unsigned count = 0;
    for (unsigned i = 0; i < 3; ++i) {
        size_t start, end;
        // The fields are cut out by their offsets within the header line. The count is overwritten
        // in each round, and the one from the last call is used below.
        count = corvel_header_field(bytes, layout.line_end, i, &start, &end);
        fields[i] = script.substr(start, end - start);
    }
    const std::string& code = fields[1];
    // An empty code and the two fixed codes mean that no program is wanted; any other text asks
    // for one.
    bool codeNamesProgram = !code.empty() && code != CORVEL_CODE_NO_PROGRAM_1 && code != CORVEL_CODE_NO_PROGRAM_2;

    report.text += "header line (" + std::to_string(layout.line_end) + " bytes):\n";
    report.text += "  productName " + QuoteAnsi(fields[0], report.codePage) + "\n";
    report.text += "  preUninstallCode " + QuoteAnsi(fields[1], report.codePage) + "\n";
    report.text += "  preUninstallProgram " + QuoteAnsi(fields[2], report.codePage) + "\n";
    // The program runs only if the code asks for it and a program is named. Each half without the
    // other gets its own warning below, while both missing is the normal case and passes quietly.
    report.text += codeNamesProgram && !fields[2].empty()
                       ? "  the uninstaller runs " + QuoteAnsi(fields[2], report.codePage) +
                             " first; its exit code 0 stops the uninstallation\n"
                       : std::string("  no pre-uninstall program is run\n");

    if (!codeNamesProgram && !fields[2].empty())
        report.warnings.push_back("header: preUninstallProgram " + QuoteAnsi(fields[2], report.codePage) +
                                  " is never run, because preUninstallCode is " + QuoteAnsi(code, report.codePage));
    if (codeNamesProgram && fields[2].empty())
        report.warnings.push_back("header: preUninstallCode " + QuoteAnsi(code, report.codePage) +
                                  " asks for a pre-uninstall program, but preUninstallProgram is empty");
    if (count > 3) report.warnings.push_back("header: the bytes after the header line's third NUL are ignored");
}

// False means that the section offsets must not be used, and the caller stops there.
bool CheckLayout(corvel_layout_result found, const corvel_script_layout& layout, ScriptReport& report) {
    const char* const* names = corvel_format::kSectionNames;
    switch (found) {
    case CORVEL_LAYOUT_OK: return true;
    case CORVEL_LAYOUT_MISSING:
        report.errors.push_back(std::string("section header \"") + names[layout.section] + "\" CR LF is missing" + kCorrupt);
        return false;
    case CORVEL_LAYOUT_OUT_OF_ORDER:
        // The message names the section before this one, so this result must not come with section
        // 0.
        report.errors.push_back(std::string("section header \"") + names[layout.section] + "\" stands before \"" +
                                names[layout.section - 1] + "\"" + kCorrupt);
        return false;
    // Leaves the switch for the common ending, which also refuses any result that has no case
    // here.
    case CORVEL_LAYOUT_TWICE: break;
    }
    report.errors.push_back(std::string("a section header stands twice before the registry section") + kCorrupt);
    return false;
}

// The header, the layout, then each section of script. The three lists' lines are read from it,
// or, when given (shared files, files, directories), taken as they stand.
void DescribeSections(const std::string& script, const std::vector<std::string>* const* given, ScriptReport& report) {
    corvel_script_layout layout;
    const corvel_layout_result found = corvel_read_layout(reinterpret_cast<const uint8_t*>(script.data()), script.size(), &layout);
    // The header is described before the layout is judged, so the report shows the product's name
    // even when a section is missing.
    DescribeHeader(script, layout, report);
    if (!CheckLayout(found, layout, report)) return;

    // The two numbers count different things: list is the place in given (0 to 2), section the
    // place in the script (0 to 4, with the backups at 1 and the registry at 4).
    auto lines = [&](int list, int section) {
        return given ? ListLines(*given[list]) : ListLines(ReadListLines(script, layout, section));
    };
    DescribeLines("sharedFiles", lines(0, 0), false, report);
    // Backups are read from the script in both cases, since their check needs the line as it is
    // written, with its TABs.
    DescribeBackups(ReadListLines(script, layout, 1), report);
    DescribeLines("files", lines(1, 2), true, report);
    ListLines directories = lines(2, 3);
    DescribeLines("directories", directories, true, report);
    WarnParentsBeforeChildren(directories, report);

    // The registry section is binary and runs to the end of the script, so no end offset is used.
    // The temporary substring lives until the end of this statement, long enough for Describe.
    TreeReader(script.substr(layout.body_start[4]), report).Describe();
}

}  // namespace

void DescribeScript(const std::string& script, ScriptReport& report) { DescribeSections(script, nullptr, report); }

void DescribeComposedScript(const ScriptContents& contents, ScriptReport& report) {
    // The lists of a large product are most of its script: the rest is composed and read.
    ScriptContents rest;
    // The three lists are left empty in rest, so the composed script has their section headers
    // without lines. A part added to ScriptContents has to be copied here too, or the report will
    // not see it.
    rest.productName = contents.productName;
    rest.preUninstallCode = contents.preUninstallCode;
    rest.preUninstallProgram = contents.preUninstallProgram;
    rest.backups = contents.backups;
    for (int root = 0; root < kRootCount; ++root) rest.roots[root] = contents.roots[root];
    // The order must match the list numbers 0, 1 and 2 that DescribeSections passes. Only
    // addresses are stored, so contents has to stay unchanged during the call.
    const std::vector<std::string>* const lists[] = {&contents.sharedFiles, &contents.files, &contents.directories};
    DescribeSections(ComposeScript(rest), lists, report);
}

void DescribeUninstaller(const std::string& fileBytes, ScriptReport& report) {
    unsigned long size = static_cast<unsigned long>(fileBytes.size());
    // Checked first because size - 4 is unsigned and would wrap round to a huge number.
    if (size < 4) {
        report.errors.push_back(Format("the file holds %lu bytes, too few for the 4-byte payload offset", size));
        return;
    }
    const uint8_t* tail = reinterpret_cast<const uint8_t*>(fileBytes.data()) + size - 4;
    // The last four bytes hold the offset, lowest byte first: 10 02 00 00 (hexadecimal) gives 528.
    // Each byte is widened before the shift, as shifting an int by 24 could reach its sign bit.
    uint32_t offset = uint32_t(tail[0]) | (uint32_t(tail[1]) << 8) | (uint32_t(tail[2]) << 16) | (uint32_t(tail[3]) << 24);
    report.text += Format("file: %lu bytes; payload at offset %u", size, offset);
    // An offset equal to size - 4 passes as an empty payload; the trailer check of the outer layer
    // then reports it.
    if (offset > size - 4) {
        report.text += "\n";
        report.errors.push_back(Format("the payload offset %u lies past the payload's end at %lu", offset, size - 4) +
                                ": the uninstaller reports \"" CORVEL_MESSAGE_OUT_OF_MEMORY "\"");
        return;
    }
    // A file of 1000 bytes with the offset 528 has a payload of 468 bytes, since the four bytes of
    // the offset itself do not count.
    report.text += Format(", %lu bytes\n", size - 4 - offset);

    ByteString layer;
    SetBytes(layer, fileBytes.substr(offset, size - 4 - offset));
    const char* const kLayerNames[] = {"outer layer", "inner layer"};
    // Both rounds work on the same buffer: undoing the outer layer leaves the inner one in it, and
    // the second round leaves the script.
    for (const char* name : kLayerNames) {
        uint32_t n = layer.Length();
        // Must come before the two bytes are read, because n - kTrailer would wrap round for a
        // shorter layer.
        if (n < kTrailer) {
            report.errors.push_back(std::string(name) + Format(": %u bytes, fewer than its %u-byte trailer", n, kTrailer) +
                                    kCorrupt);
            return;
        }
        // Both bytes are read from the trailer now, since UnscrambleLayer changes the buffer in
        // place.
        uint8_t step = layer.CharAt(n - kTrailer), base = layer.CharAt(n - kTrailer + 1);
        bool intact = UnscrambleLayer(layer);
        report.text += std::string(name) + Format(": %u bytes, step %u, base %u, ", n, unsigned(step), unsigned(base)) +
                       (intact ? "check bytes match\n" : "check bytes differ\n");
        if (!intact) {
            // A layer that does not match ends the report, as what lies inside would be read from
            // wrong bytes.
            report.errors.push_back(std::string(name) + ": its check bytes differ from its lane sums" + kCorrupt);
            return;
        }
    }
    report.text += Format("script: %u bytes\n", layer.Length());
    DescribeScript(ToStd(layer), report);
}
