#include "tools/corvel_pack/manifest.h"

#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <string_view>

#include "info/format.h"
#include "tools/corvel_pack/ansi_text.h"
#include "tools/corvel_pack/byte_words.h"
#include "tools/corvel_pack/code_page.h"
#include "tools/corvel_pack/info_builder.h"
#include "tools/corvel_pack/manifest_checks.h"
#include "tools/corvel_pack/placeholders.h"
#include "tools/corvel_pack/script_report.h"
#include "tools/corvel_pack/stub_code_page.h"

const char* const kLayerByteNames[4] = {"innerStep", "innerBase", "outerStep", "outerBase"};

namespace {

// Counts key names below the root, so HKLM\A\B has a depth of 2.
const size_t kMaxKeyDepth = corvel_format::kMaxKeyDepth;

// A root may be written in either spelling; index picks its lists in ScriptContents::roots.
struct RootName {
    const char* longName;
    const char* shortName;
    RegistryRootIndex index;
};

const RootName kRootNames[] = {
    {CORVEL_ROOT_CLASSES_ROOT, "HKCR", kClassesRoot},
    {CORVEL_ROOT_CURRENT_USER, "HKCU", kCurrentUser},
    {CORVEL_ROOT_LOCAL_MACHINE, "HKLM", kLocalMachine},
    {CORVEL_ROOT_USERS, "HKU", kUsers},
};

// What a string field may hold besides its bytes.
enum TextRule {
    kLineText,     // a list line: no NUL, no CR LF, and it ends in the writer's CR LF
    kHeaderText,   // a header field: no NUL (it separates the fields), no CR LF
    kProgramText,  // the header's last field: like a header field, and it ends the line
    kNameText,     // a registry name: no NUL (it ends the name)
    kRecordPath,   // a backup record's path: no NUL, no CR LF, no TAB (it separates the fields)
    // Differs from kNameText only in taking placeholders; once they are expanded, CheckText treats
    // the two alike.
    kKeyText,      // a registry key path: like a name
};

// Paths, the program and key paths hold placeholders; the product's name and value names do not.
bool TakesPlaceholders(TextRule rule) { return rule != kHeaderText && rule != kNameText; }

// Both texts must end together: "HKL" stops at its third character while "HKLM" still has an M, so
// they differ. Only a to z are folded, whatever the locale.
bool EqualsIgnoringAsciiCase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return i == a.size() && !b[i];
}

// What a text holds that needs more than taking its bytes: a byte of 0x80 or more (a character
// to convert), or one that a placeholder or a refusal starts with ($, NUL, CR, TAB). A word at a
// time, since a large product has tens of thousands of lines.
struct TextBytes {
    // Set when the line must go through ConvertUtf8.
    bool nonAscii = false;
    // Set when the line needs all of CheckText, not only CheckLineEnd. LF has no mark of its own,
    // because it is refused only after a CR, and the CR is marked.
    bool special = false;
};

// Gathers the marks of all words and looks at them once at the end. The special mark only chooses
// which check runs: CheckText refuses nothing on its account that CheckLineEnd would rightly let
// pass.
TextBytes LookAtBytes(const std::string& text) {
    using namespace byte_words;
    Word high = 0, special = 0;
    size_t i = 0;
    // The bound keeps each load inside the text. With words of 8 bytes, a text of 20 bytes takes
    // two loads and leaves 4 bytes for the loop below.
    for (; i + kBytes <= text.size(); i += kBytes) {
        Word w = Load(text.data() + i);
        high |= HasHigh(w);
        special |= HasZero(w) | HasByte(w, '$') | HasByte(w, '\r') | HasByte(w, '\t');
    }
    TextBytes found;
    found.nonAscii = high != 0;
    found.special = special != 0;
    for (; i < text.size(); ++i) {
        // Plain char may be signed, and then a byte of 0x80 or more would be negative and fail the
        // comparison below.
        unsigned char c = static_cast<unsigned char>(text[i]);
        found.nonAscii = found.nonAscii || c >= 0x80;
        found.special = found.special || c == 0 || c == '$' || c == '\r' || c == '\t';
    }
    return found;
}

// The size test comes first, so that back() has a character to return and the subtraction cannot
// wrap. Comparing the last characters turns many texts away before the longer comparison. An empty
// suffix counts as no match.
bool EndsWith(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() && !suffix.empty() && text.back() == suffix.back() &&
           std::string_view(text).substr(text.size() - suffix.size()) == suffix;
}

// Gives names such as files[3], counted from 0. The same names go into the diagnostics and into
// the recorded places, so both must be built the same way.
std::string Indexed(const std::string& field, size_t i) { return field + "[" + std::to_string(i) + "]"; }
// A field of the root object has no prefix; within an entry the result is a path such as
// backups[0].targetPath.
std::string Member(const std::string& field, const char* key) { return field.empty() ? key : field + "." + key; }

class ManifestReader {
public:
    ManifestReader(const PlaceholderValues& placeholders, Manifest& manifest, std::vector<Diagnostic>& diagnostics,
                   ManifestPlaces& places)
        : given_(placeholders), manifest_(manifest), contents_(manifest.contents), diagnostics_(diagnostics), places_(places) {}

    // Takes the bytes of the list lines out of root's strings where they need no conversion.
    void Read(JsonValue& root, unsigned codePage);
    // The fields that have an error, for the checks to pass over.
    const std::set<std::string>& FaultyFields() const { return faultyFields_; }

private:
    // A name without a value is one mistake however often it is used: it is told once, at its
    // first use, with the number of uses (ReportUnvaluedNames).
    struct UnvaluedName {
        JsonPlace first;
        std::string field, message;
        size_t uses;
    };
    void Fail(JsonPlace at, const std::string& field, const std::string& what) {
        faultyFields_.insert(field);
        if (!unvaluedName_.empty()) {
            auto found = unvalued_.emplace(unvaluedName_, UnvaluedName{at, field, what, 0}).first;
            ++found->second.uses;
            unvaluedName_.clear();
            return;
        }
        diagnostics_.push_back(Diagnostic{at, true, field, what});
    }
    void ReportUnvaluedNames();
    void Fail(const JsonValue& at, const std::string& field, const std::string& what) { Fail(at.place, field, what); }
    void CheckKeys(const JsonValue& object, const std::string& field, std::initializer_list<const char*> known);
    bool ConvertText(const JsonValue& value, TextRule rule, std::string& out, std::string& problem);
    bool ConvertUtf8(const std::string& utf8, TextRule rule, std::string& out, std::string& problem);
    bool CheckText(TextRule rule, std::string& out, std::string& problem);
    bool CheckLineEnd(const std::string& line, std::string& problem);
    bool ReadText(const JsonValue& value, const std::string& field, TextRule rule, std::string& out);
    void ReadOptionalText(const JsonValue& object, const char* key, TextRule rule, std::string& out);
    void ReadLines(JsonValue& object, const char* key, std::vector<std::string>& out);
    void TakeLines(JsonStrings& strings, const char* key, std::vector<std::string>& out);
    bool ReadNumber(const JsonValue& value, const std::string& field, uint32_t& out);
    bool ReadFlag(const JsonValue& value, const std::string& field, uint32_t& out);
    bool ReadBackup(const JsonValue& value, const std::string& field, BackupRecordEntry& out);
    bool ReadVersion(const JsonValue& value, const std::string& field, uint32_t& ms, uint32_t& ls);
    bool ReadNumberPair(const JsonValue& object, const std::string& field, const char* pairKey, const char* highKey,
                        const char* lowKey, uint32_t& high, uint32_t& low);
    void ReadRegistryEntry(const JsonValue& value, const std::string& field);
    void ReadValues(const JsonValue& values, const std::string& field, std::vector<RegistryValueEntry>& out,
                    const std::string& keyText);
    void ReadLayerBytes(const JsonValue& value);

    const PlaceholderValues& given_;
    PlaceholderValues placeholders_;  // given_ in the manifest's code page
    Manifest& manifest_;
    ScriptContents& contents_;
    std::vector<Diagnostic>& diagnostics_;
    ManifestPlaces& places_;
    unsigned codePage_ = 1252;
    // Keys that an entry names, by root and folded path: their delete flag and the entry that
    // first named them.
    std::map<std::string, std::pair<uint32_t, std::string>> listedKeys_;
    std::string unvaluedName_;  // the name whose value the text just refused lacks, for Fail
    std::map<std::string, UnvaluedName> unvalued_;
    std::set<std::string> faultyFields_;
};

void ManifestReader::ReportUnvaluedNames() {
    for (const auto& entry : unvalued_) {
        const UnvaluedName& name = entry.second;
        std::string message = name.message;
        if (name.uses > 1) message += "; used " + std::to_string(name.uses) + " times, first here";
        diagnostics_.push_back(Diagnostic{name.first, true, name.field, message});
    }
    for (const auto& define : given_.defines)
        if (!placeholders_.used.count(define.first)) manifest_.unusedDefines.push_back(define.first);
}

void ManifestReader::CheckKeys(const JsonValue& object, const std::string& field,
                               std::initializer_list<const char*> known) {
    // An unknown key does not stop the reading. A misspelled required key therefore gives two
    // errors: the unknown field and the missing one.
    for (const JsonMember& member : object.Members()) {
        bool found = false;
        for (const char* k : known) found = found || member.key == k;
        if (!found) diagnostics_.push_back(Diagnostic{member.place, true, Member(field, member.key.c_str()), "unknown field"});
    }
}

// The string's bytes in the code page, checked; false with the problem.
bool ManifestReader::ConvertText(const JsonValue& value, TextRule rule, std::string& out, std::string& problem) {
    out.clear();
    if (value.kind != JsonKind::kString) {
        problem = "expected a string";
        return false;
    }
    return ConvertUtf8(value.text, rule, out, problem);
}

bool ManifestReader::ConvertUtf8(const std::string& utf8, TextRule rule, std::string& out, std::string& problem) {
    out.clear();
    uint32_t badCodePoint = 0;
    if (!Utf8ToCodePage(utf8, codePage_, out, &badCodePoint)) {
        problem = CodePageRefusal(badCodePoint, codePage_);
        return false;
    }
    return CheckText(rule, out, problem);
}

// Expands the placeholders that the rule allows, then refuses what it forbids.
bool ManifestReader::CheckText(TextRule rule, std::string& out, std::string& problem) {
    if (TakesPlaceholders(rule) && out.find('$') != std::string::npos) {
        std::string expanded;
        PlaceholderProblem unexpanded;
        if (!ExpandPlaceholders(out, placeholders_, expanded, unexpanded)) {
            unvaluedName_ = unexpanded.name;
            problem = unexpanded.message;
            return false;
        }
        out.swap(expanded);
    }
    if (rule == kKeyText) rule = kNameText;
    const char* fault = nullptr;
    if (out.find('\0') != std::string::npos)
        fault = rule == kNameText ? "contains a NUL byte, which would end the name"
                : rule == kHeaderText || rule == kProgramText
                    ? "contains a NUL byte, which separates the header line's fields"
                    : "contains a NUL byte, which would end the line for the uninstaller";
    else if (rule != kNameText && out.find("\r\n") != std::string::npos)
        fault = "contains CR LF, which would end the line";
    else if (rule == kRecordPath && out.find('\t') != std::string::npos)
        fault = "contains a TAB, which separates the record's fields";
    if (fault) {
        problem = fault;
        return false;
    }
    return rule == kLineText || rule == kProgramText ? CheckLineEnd(out, problem) : true;
}

// The writer ends a line with CR LF, and the reader finds its sections by "Name:" CR LF.
bool ManifestReader::CheckLineEnd(const std::string& line, std::string& problem) {
    using corvel_format::kSectionNames;
    // The match is on the end of the line, not the whole of it: text in front of a section name
    // does not hide it from a search for the name followed by CR LF.
    static constexpr std::string_view kNames[] = {kSectionNames[0], kSectionNames[1], kSectionNames[2], kSectionNames[3],
                                                  kSectionNames[4]};
    // Stops the build when the number of sections changes and the list above does not follow.
    static_assert(sizeof kNames / sizeof kNames[0] == CORVEL_SECTION_COUNT, "every section name");
    for (std::string_view name : kNames)
        if (EndsWith(line, name)) {
            problem = "ends with \"" + std::string(name) + "\", which the uninstaller would take for a section header";
            return false;
        }
    return true;
}

// Joins the problem text of the conversion with the place and field that only the caller knows.
bool ManifestReader::ReadText(const JsonValue& value, const std::string& field, TextRule rule, std::string& out) {
    std::string problem;
    if (ConvertText(value, rule, out, problem)) return true;
    Fail(value, field, problem);
    return false;
}

void ManifestReader::ReadOptionalText(const JsonValue& object, const char* key, TextRule rule, std::string& out) {
    // A missing key leaves the text empty and is no error.
    out.clear();
    if (const JsonValue* value = object.Find(key)) {
        ReadText(*value, key, rule, out);
        // The place is noted even if the text was refused, because the field is there in the
        // manifest.
        places_.Add(key, value->place);
    }
}

void ManifestReader::ReadLines(JsonValue& object, const char* key, std::vector<std::string>& out) {
    JsonValue* list = object.Find(key);
    if (!list) return;
    places_.AddList(key, *list);
    if (list->kind != JsonKind::kArray) return Fail(*list, key, "expected an array of strings");
    // An array that holds only strings has a compact form, whose texts can be moved out. Any other
    // array goes item by item below, where each item that is not a string gets its own error.
    if (JsonStrings* strings = list->Strings()) return TakeLines(*strings, key, out);
    const std::vector<JsonValue>& items = list->Items();
    // All slots are made first and the pointer is taken afterwards, since growing the vector may
    // move its strings. A refused line keeps its slot, so line i stays item i of the array.
    out.resize(out.size() + items.size());
    std::string* line = out.data() + out.size() - items.size();
    std::string problem;
    for (size_t i = 0; i < items.size(); ++i, ++line)
        if (!ConvertText(items[i], kLineText, *line, problem)) Fail(items[i], Indexed(key, i), problem);
}

// The lines of an array of strings only: its texts become the lines as they stand (their places
// stay, for the checks); those that are not ASCII only are converted.
void ManifestReader::TakeLines(JsonStrings& strings, const char* key, std::vector<std::string>& out) {
    // The list's places and flags count from 0, but its lines begin here, after any that out held
    // before.
    const size_t first = out.size();
    if (out.empty())
        out.swap(strings.texts);
    else
        out.insert(out.end(), std::make_move_iterator(strings.texts.begin()), std::make_move_iterator(strings.texts.end()));
    // The texts now belong to out, so this part of the JSON tree must not be read for them again.
    strings.texts.clear();
    std::string problem, converted;
    for (size_t i = 0; i < out.size() - first; ++i) {
        std::string& line = out[first + i];
        bool ok;
        TextBytes bytes;
        // When plainText is set, LookAtBytes is skipped and bytes keeps its false defaults, so
        // only the line's end is checked. Otherwise the call fills bytes before its nonAscii is
        // tested.
        if (strings.plainText[i] || !(bytes = LookAtBytes(line)).nonAscii) {
            // ASCII is its own bytes in every code page: nothing to convert, nothing to copy.
            // The JSON reader has told most lines apart already.
            ok = bytes.special ? CheckText(kLineText, line, problem) : CheckLineEnd(line, problem);
        } else {
            // The result needs a string of its own, as ConvertUtf8 empties its output first. The
            // swap then leaves the line's old buffer in converted for the next line to use.
            ok = ConvertUtf8(line, kLineText, converted, problem);
            line.swap(converted);
        }
        if (!ok) Fail(strings.places[i], Indexed(key, i), problem);
    }
}

// On failure out keeps its value, so a default set by the caller survives. number is looked at
// only after AsUnsigned has filled it.
bool ManifestReader::ReadNumber(const JsonValue& value, const std::string& field, uint32_t& out) {
    uint64_t number;
    if (!value.AsUnsigned(number) || number > 0xFFFFFFFFu) {
        Fail(value, field, "expected a whole number from 0 to 4294967295");
        return false;
    }
    out = static_cast<uint32_t>(number);
    return true;
}

// Numbers other than 0 and 1 are kept as they are: 5 stays 5, and FlagJson writes it back as 5.
bool ManifestReader::ReadFlag(const JsonValue& value, const std::string& field, uint32_t& out) {
    if (value.kind == JsonKind::kBool) {
        out = value.boolean ? 1 : 0;
        return true;
    }
    // Tested here so that the message can mention true and false, which the one in ReadNumber does
    // not.
    if (value.kind != JsonKind::kNumber) {
        Fail(value, field, "expected true, false or a whole number");
        return false;
    }
    return ReadNumber(value, field, out);
}

bool ManifestReader::ReadVersion(const JsonValue& value, const std::string& field, uint32_t& ms, uint32_t& ls) {
    const char* what = "expected four numbers from 0 to 65535 separated by dots, such as \"1.2.3.4\"";
    if (value.kind != JsonKind::kString) {
        Fail(value, field, what);
        return false;
    }
    const std::string& text = value.text;
    uint32_t parts[4];
    size_t start = 0;
    for (int k = 0; k < 4; ++k) {
        // The last part runs to the end of the text, so the extra dot in "1.2.3.4.5" lands in it
        // and fails the digit test.
        size_t end = k < 3 ? text.find('.', start) : text.size();
        // Refuses a missing dot and an empty part. Five digits give at most 99999, which cannot
        // overflow part; the test against 0xFFFF below then refuses 65536 and up.
        bool ok = end != std::string::npos && end != start && end - start <= 5;
        uint32_t part = 0;
        for (size_t i = start; ok && i < end; ++i) {
            ok = text[i] >= '0' && text[i] <= '9';
            part = part * 10 + static_cast<uint32_t>(text[i] - '0');
        }
        if (!ok || part > 0xFFFF) {
            Fail(value, field, what);
            return false;
        }
        parts[k] = part;
        start = end + 1;
    }
    ms = (parts[0] << 16) | parts[1];
    ls = (parts[2] << 16) | parts[3];
    return true;
}

// Either pairKey: [high, low], or highKey and lowKey as two numbers.
bool ManifestReader::ReadNumberPair(const JsonValue& object, const std::string& field, const char* pairKey,
                                    const char* highKey, const char* lowKey, uint32_t& high, uint32_t& low) {
    const JsonValue* pair = object.Find(pairKey);
    const JsonValue *highValue = object.Find(highKey), *lowValue = object.Find(lowKey);
    if (pair) {
        // Mixing the two forms is refused even if their numbers agree, so there is no question of
        // which one counts.
        if (highValue || lowValue) {
            Fail(*pair, Member(field, pairKey),
                 std::string("give either ") + pairKey + " or " + highKey + " and " + lowKey + ", not both");
            return false;
        }
        if (pair->kind != JsonKind::kArray || pair->Items().size() != 2) {
            Fail(*pair, Member(field, pairKey), "expected two numbers [high, low]");
            return false;
        }
        // Both numbers are read before the results are joined, so two bad numbers give two errors.
        // One of the outputs may have been written even when the result is false.
        bool a = ReadNumber(pair->Items()[0], Member(field, pairKey) + "[0]", high);
        bool b = ReadNumber(pair->Items()[1], Member(field, pairKey) + "[1]", low);
        return a && b;
    }
    if (!highValue && !lowValue) {
        Fail(object, field, std::string("missing ") + pairKey);
        return false;
    }
    if (!highValue || !lowValue) {
        // Exactly one of the two is there at this point, and the message names the other.
        Fail(object, field, std::string("missing ") + (highValue ? lowKey : highKey));
        return false;
    }
    bool a = ReadNumber(*highValue, Member(field, highKey), high);
    bool b = ReadNumber(*lowValue, Member(field, lowKey), low);
    return a && b;
}

// Reports all it can find wrong with one record. The calls stand to the left of && ok on purpose:
// with ok in front, the first failure would keep the later fields from being read and reported.
bool ManifestReader::ReadBackup(const JsonValue& value, const std::string& field, BackupRecordEntry& out) {
    if (value.kind != JsonKind::kObject) {
        Fail(value, field, "expected an object");
        return false;
    }
    CheckKeys(value, field,
              {"backupPath", "targetPath", "fileVersion", "fileVersionMS", "fileVersionLS", "writeTime", "writeTimeHigh",
               "writeTimeLow"});
    bool ok = true;
    for (const char* key : {"backupPath", "targetPath"}) {
        const JsonValue* path = value.Find(key);
        if (!path) {
            Fail(value, field, std::string("missing ") + key);
            ok = false;
            continue;
        }
        places_.Add(Member(field, key), path->place);
        // The first letter tells the two keys apart, which works only as long as the list holds
        // just these two.
        ok = ReadText(*path, Member(field, key), kRecordPath, key[0] == 'b' ? out.backupPath : out.targetPath) && ok;
    }
    // fileVersion is a dotted string and not a [high, low] array, so it is handled here.
    // ReadNumberPair is called only when it is absent, for the form with two numbers.
    const JsonValue* version = value.Find("fileVersion");
    if (version) {
        if (value.Has("fileVersionMS") || value.Has("fileVersionLS")) {
            Fail(*version, Member(field, "fileVersion"),
                 "give either fileVersion or fileVersionMS and fileVersionLS, not both");
            ok = false;
        } else {
            ok = ReadVersion(*version, Member(field, "fileVersion"), out.fileVersionMS, out.fileVersionLS) && ok;
        }
    } else if (value.Has("fileVersionMS") || value.Has("fileVersionLS")) {
        ok = ReadNumberPair(value, field, "fileVersion", "fileVersionMS", "fileVersionLS", out.fileVersionMS,
                            out.fileVersionLS) &&
             ok;
    } else {
        Fail(value, field, "missing fileVersion");
        ok = false;
    }
    // The time is read even if something above failed, and ok is joined in last.
    return ReadNumberPair(value, field, "writeTime", "writeTimeHigh", "writeTimeLow", out.writeTimeHigh,
                          out.writeTimeLow) &&
           ok;
}

void ManifestReader::ReadValues(const JsonValue& values, const std::string& field, std::vector<RegistryValueEntry>& out,
                                const std::string& keyText) {
    if (values.kind != JsonKind::kArray)
        return Fail(values, field, "expected an array of value names or {\"name\", \"delete\"} objects");
    for (size_t i = 0; i < values.Items().size(); ++i) {
        const JsonValue& v = values.Items()[i];
        std::string where = Indexed(field, i);
        // A value is deleted unless it says otherwise: "Version" alone gives flag 1, and {"name":
        // "Version", "delete": false} gives 0.
        RegistryValueEntry value{std::string(), 1};
        bool ok;
        if (v.kind == JsonKind::kString) {
            ok = ReadText(v, where, kNameText, value.name);
        } else if (v.kind == JsonKind::kObject) {
            CheckKeys(v, where, {"name", "delete"});
            const JsonValue* name = v.Find("name");
            const JsonValue* flag = v.Find("delete");
            ok = name != nullptr;
            if (!name) Fail(v, where, "missing name");
            // The test of ok keeps a missing name from being dereferenced.
            ok = ok && ReadText(*name, Member(where, "name"), kNameText, value.name);
            if (flag) ok = ReadFlag(*flag, Member(where, "delete"), value.deleteFlag) && ok;
        } else {
            Fail(v, where, "expected a value name or an object {\"name\", \"delete\"}");
            ok = false;
        }
        // A refused value is left out, so positions in out may fall behind those in the manifest.
        // where keeps the manifest's index for later messages.
        if (!ok) continue;
        places_.Add(where, v.place);
        places_.AddValue(keyText, value.name, where);
        out.push_back(value);
    }
}

// Splits the key path, finds its root, settles the delete flag and then walks down the key tree,
// adding what is missing. Each return that refuses the entry stands before the first change to the
// tree, so a refused entry leaves no half-built keys.
void ManifestReader::ReadRegistryEntry(const JsonValue& entry, const std::string& field) {
    if (entry.kind != JsonKind::kObject) return Fail(entry, field, "expected an object");
    CheckKeys(entry, field, {"key", "delete", "values"});
    const JsonValue* keyValue = entry.Find("key");
    if (!keyValue) return Fail(entry, field, "missing key");
    std::string path;
    if (!ReadText(*keyValue, Member(field, "key"), kKeyText, path)) return;
    places_.Add(field, entry.place);
    places_.Add(Member(field, "key"), keyValue->place);

    // Split at backslashes that are characters of their own, never at the second byte of one.
    std::vector<std::string> names;
    size_t start = 0;
    for (size_t i = 0;; i = NextCharacter(codePage_, path, i)) {
        if (i >= path.size() || path[i] == '\\') {
            names.push_back(path.substr(start, i - start));
            if (i >= path.size()) break;
            start = i + 1;
        }
    }
    const RootName* root = nullptr;
    for (const RootName& r : kRootNames)
        if (EqualsIgnoringAsciiCase(names[0], r.longName) || EqualsIgnoringAsciiCase(names[0], r.shortName)) root = &r;
    if (!root)
        return Fail(*keyValue, Member(field, "key"),
                    "must begin with HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE or HKEY_USERS "
                    "(or HKCR, HKCU, HKLM, HKU)");
    for (size_t i = 1; i < names.size(); ++i)
        if (names[i].empty()) return Fail(*keyValue, Member(field, "key"), "empty key name between backslashes");
    // names[0] is the root and does not count towards the depth.
    if (names.size() - 1 > kMaxKeyDepth)
        return Fail(*keyValue, Member(field, "key"),
                    "names " + std::to_string(names.size() - 1) +
                        " keys below the root; the registry and the uninstaller allow at most " +
                        std::to_string(kMaxKeyDepth));

    const JsonValue* deleteValue = entry.Find("delete");
    RegistryRootEntries& rootEntries = contents_.roots[root->index];
    std::vector<RegistryValueEntry>* values = &rootEntries.values;
    // Uses the root's long name however the entry wrote it, and the other names as this entry
    // spells them.
    std::string keyText = root->longName;
    for (size_t i = 1; i < names.size(); ++i) keyText += "\\" + names[i];
    // A path of the root alone adds values straight to the root's list and takes no part in the
    // bookkeeping of listed keys.
    if (names.size() == 1) {
        if (deleteValue) return Fail(*deleteValue, Member(field, "delete"), "a root key cannot be deleted");
    } else {
        // A key that is named for the first time without a delete field gets flag 1.
        uint32_t flag = 1;
        if (deleteValue && !ReadFlag(*deleteValue, Member(field, "delete"), flag)) return;
        // The registry compares key names ignoring case: one key, however it is spelled.
        std::string identity(1, static_cast<char>(root->index));
        // The NUL after each name keeps different paths apart: A\BC and AB\C would otherwise both
        // become ABC. No name can hold a NUL itself, since CheckText refused it.
        for (size_t i = 1; i < names.size(); ++i) identity += FoldPath(names[i], codePage_) + '\0';
        auto listed = listedKeys_.find(identity);
        // Naming a key again only to add values keeps the flag it was given first.
        if (listed != listedKeys_.end() && !deleteValue) flag = listed->second.first;
        // deleteValue is set whenever this holds, because without it flag was just copied from the
        // listed entry. For example, an entry without delete followed by one with "delete": false
        // for the same key ends here, as 1 differs from 0.
        if (listed != listedKeys_.end() && listed->second.first != flag)
            return Fail(*deleteValue, Member(field, "delete"),
                        "differs from the delete flag that " + listed->second.second + " gives the same key");
        // Goes down one name per round. Pushing onto a level moves only that level's entries, so
        // the vectors above stay where they are and the pointers remain good. A key that exists
        // keeps the spelling it was first given.
        std::vector<RegistryKeyEntry>* level = &rootEntries.subkeys;
        RegistryKeyEntry* key = nullptr;
        for (size_t i = 1; i < names.size(); ++i) {
            key = nullptr;
            std::string folded = FoldPath(names[i], codePage_);
            for (RegistryKeyEntry& existing : *level)
                if (FoldPath(existing.name, codePage_) == folded) key = &existing;
            if (!key) {
                // A key on the way down that no entry lists is only passed through.
                level->push_back(RegistryKeyEntry{0, names[i], {}, {}});
                // Taken after the push, which may have moved the whole level.
                key = &level->back();
            }
            level = &key->subkeys;
        }
        // Only the first entry for a key is noted, so later messages about its flag point there.
        if (listed == listedKeys_.end()) {
            listedKeys_[identity] = std::make_pair(flag, field);
            places_.AddKey(keyText, flag, field);
        }
        // Replaces the 0 of a key that was only passed through before: after HKLM\A\B, an entry
        // for HKLM\A turns A's flag from 0 to 1. key is set, since there is at least one name
        // below the root here.
        key->deleteFlag = flag;
        values = &key->values;
    }
    // Values of a key named twice end up in one list, in the order of the entries.
    if (const JsonValue* list = entry.Find("values")) ReadValues(*list, Member(field, "values"), *values, keyText);
}

void ManifestReader::ReadLayerBytes(const JsonValue& value) {
    if (value.kind != JsonKind::kObject)
        return Fail(value, "scramble", "expected an object {\"innerStep\", \"innerBase\", \"outerStep\", \"outerBase\"}");
    CheckKeys(value, "scramble", {"innerStep", "innerBase", "outerStep", "outerBase"});
    bool ok = true;
    for (int k = 0; k < 4; ++k) {
        const JsonValue* byte = value.Find(kLayerByteNames[k]);
        uint64_t number = 0;
        if (!byte) {
            Fail(value, "scramble", std::string("missing ") + kLayerByteNames[k]);
            ok = false;
        } else if (!byte->AsUnsigned(number) || number > 255) {
            Fail(*byte, Member("scramble", kLayerByteNames[k]), "expected a whole number from 0 to 255");
            ok = false;
        }
        // Written even if the byte was missing or refused, so layerBytes means something only when
        // hasLayerBytes is true.
        manifest_.layerBytes[k] = static_cast<uint8_t>(number);
    }
    manifest_.hasLayerBytes = ok;
}

void ManifestReader::Read(JsonValue& root, unsigned codePage) {
    if (root.kind != JsonKind::kObject) return Fail(root, "", "expected an object");
    CheckKeys(root, "",
              {"$schema", "codePage", "scramble", "productName", "preUninstallCode", "preUninstallProgram", "sharedFiles",
               "backups", "files", "directories", "registry"});
    if (const JsonValue* schema = root.Find("$schema"))
        if (schema->kind != JsonKind::kString) Fail(*schema, "$schema", "expected a string");

    codePage_ = codePage ? codePage : DefaultCodePage();
    if (const JsonValue* named = root.Find("codePage")) {
        uint64_t number = 0;
        if (!named->AsUnsigned(number) || number > 0xFFFF ||
            (!IsSupportedCodePage(static_cast<unsigned>(number)) && number != kUtf8CodePage))
            Fail(*named, "codePage", std::string("expected one of the code pages ") + kSupportedCodePages + " or 65001");
        else if (!codePage)
            codePage_ = static_cast<unsigned>(number);
    }
    manifest_.codePage = codePage_;
    placeholders_ = InCodePage(given_, codePage_);
    if (const JsonValue* scramble = root.Find("scramble")) ReadLayerBytes(*scramble);

    const JsonValue* name = root.Find("productName");
    if (!name)
        Fail(root, "productName", "missing");
    else if (ReadText(*name, "productName", kHeaderText, contents_.productName))
        places_.Add("productName", name->place);
    ReadOptionalText(root, "preUninstallCode", kHeaderText, contents_.preUninstallCode);
    ReadOptionalText(root, "preUninstallProgram", kProgramText, contents_.preUninstallProgram);
    ReadLines(root, "sharedFiles", contents_.sharedFiles);
    ReadLines(root, "files", contents_.files);
    ReadLines(root, "directories", contents_.directories);

    if (const JsonValue* backups = root.Find("backups")) {
        places_.Add("backups", backups->place);
        if (backups->kind != JsonKind::kArray) {
            Fail(*backups, "backups", "expected an array of objects");
        } else {
            for (size_t i = 0; i < backups->Items().size(); ++i) {
                BackupRecordEntry backup{};
                places_.Add(Indexed("backups", i), backups->Items()[i].place);
                ReadBackup(backups->Items()[i], Indexed("backups", i), backup);
                contents_.backups.push_back(backup);
            }
        }
    }
    if (const JsonValue* registry = root.Find("registry")) {
        places_.Add("registry", registry->place);
        if (registry->kind != JsonKind::kArray) {
            Fail(*registry, "registry", "expected an array of objects");
        } else {
            for (size_t i = 0; i < registry->Items().size(); ++i)
                ReadRegistryEntry(registry->Items()[i], Indexed("registry", i));
        }
    }
    ReportUnvaluedNames();
}

// Warnings alone do not make a manifest fail.
bool HasError(const std::vector<Diagnostic>& diagnostics) {
    for (const Diagnostic& d : diagnostics)
        if (d.error) return true;
    return false;
}

}  // namespace

bool ReadManifest(const std::string& text, unsigned codePage, Manifest& manifest, std::vector<Diagnostic>& diagnostics) {
    PlaceholderValues none;
    // Set by hand because this overload's caller gives no placeholder values.
    none.systemNames = false;
    return ReadManifest(text, codePage, none, manifest, diagnostics);
}

bool ReadManifest(const std::string& text, unsigned codePage, const PlaceholderValues& placeholders, Manifest& manifest,
                  std::vector<Diagnostic>& diagnostics) {
    manifest = Manifest();
    JsonValue root;
    std::vector<JsonError> syntax;
    if (!ParseJson(text, root, syntax)) {
        for (const JsonError& e : syntax) diagnostics.push_back(Diagnostic{e.place, true, "", e.message});
        // A document whose only faults are duplicate keys is still read, for its other mistakes.
        bool onlyDuplicates = !syntax.empty();
        for (const JsonError& e : syntax) onlyDuplicates = onlyDuplicates && e.message.compare(0, 14, "duplicate key ") == 0;
        if (!onlyDuplicates) return false;
    }
    ManifestPlaces places;
    ManifestReader reader(placeholders, manifest, diagnostics, places);
    reader.Read(root, codePage);
    const bool readWhole = !HasError(diagnostics);
    const size_t readerDiagnostics = diagnostics.size();
    const corvel_result built = BuildWriterInfo(manifest.contents, manifest.codePage, manifest.info, manifest.refusal);
    CheckManifest(manifest, places, readWhole, diagnostics);
    if (!readWhole || built != CORVEL_OK) manifest.info.reset();
    // A field with an error is not what its author meant (a placeholder left in it, say): what
    // the checks make of it would only mislead.
    const std::set<std::string>& faulty = reader.FaultyFields();
    auto misleading = [&](const Diagnostic& d) { return !d.error && faulty.count(d.field) != 0; };
    diagnostics.erase(std::remove_if(diagnostics.begin() + static_cast<std::ptrdiff_t>(readerDiagnostics),
                                     diagnostics.end(), misleading),
                      diagnostics.end());
    // In the order of the text, as a compiler lists them.
    std::stable_sort(diagnostics.begin(), diagnostics.end(), [](const Diagnostic& a, const Diagnostic& b) {
        return a.place.line != b.place.line ? a.place.line < b.place.line : a.place.column < b.place.column;
    });
    return !HasError(diagnostics);
}

// Gives a line such as "app.json:12:5: error: files[3]: " and then the message. Syntax errors have
// no field, and that part is left out.
std::string FormatDiagnostic(const std::string& file, const Diagnostic& d) {
    std::string out = file + ":" + std::to_string(d.place.line) + ":" + std::to_string(d.place.column) + ": " +
                      (d.error ? "error: " : "warning: ");
    if (!d.field.empty()) out += d.field + ": ";
    return out + d.message;
}
