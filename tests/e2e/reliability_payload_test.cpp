// Damaged uninstallation information, derived from a valid product's uninstaller: a flipped bit
// in every region of the tail, truncations at every region boundary, appended garbage. Each run
// must stop with its message before touching anything, or, where the damage leaves both layers
// intact, act on exactly what the damaged bytes name. The test reads the bytes with its own
// model of the format to know which, and what.
#include <windows.h>

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/support/parallel.h"
#include "tests/support/product.h"
#include "tests/support/sandbox.h"
#include "tests/support/sentinel.h"
#include "tests/support/snapshot.h"
#include "tools/driver/window_driver.h"

namespace corvel_test {
namespace {

// ExpectStopped compares these two texts with the message box letter for letter, and the verdict
// from ReadTail decides which one is due.
const char kCorrupt[] = "Uninstallation information corrupt. Aborting.";
const char kOutOfMemory[] = "Out of memory. Aborting.";
constexpr unsigned kParallelRuns = 8;
// Supplies the steps and bases with which Material wraps both layers. OpenLayer does not consult
// it, because each layer carries its own step and base in its trailer, so reading a damaged file
// depends on nothing but that file's bytes.
const LayerKeys kKeys;

// ---------------------------------------------------------------------------------------------
// The test's own reading of the tail, the layers and the script.

uint32_t LittleEndian32At(const std::string& bytes, size_t at) {
    // There is no bounds check, so the caller must make sure that at + 4 does not pass the end.
    // The bytes 10 02 00 00 give 0x210, which is 528. The cast to uint8_t keeps a byte of 0x80 or
    // more from being sign-extended into the higher bits.
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

// The inverse of LittleEndian32At. It spells payload offsets and the model's rewritten shared
// counts; the numbers in the registry trees go the other way round, through BigEndian32.
std::string LittleEndian32(uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
    return bytes;
}

// Checks one layer and gives its content.
bool OpenLayer(const std::string& layer, std::string* content) {
    // A layer is its body followed by ten trailer bytes: step, base and eight check bytes. Exactly
    // ten bytes can still be a valid layer and open to empty content; with fewer, the subtractions
    // below would wrap round to huge indexes.
    size_t n = layer.size();
    if (n < 10) return false;
    uint8_t sums[8] = {0};
    // Check byte k is the sum, modulo 256, of the bytes whose position leaves k when divided by 8,
    // and the step and base are summed too. One flipped bit shifts one sum by a power of two below
    // 256, which cannot come out as zero, so a single flip under these sums is caught every time.
    for (size_t i = 0; i < n - 8; ++i) sums[i % 8] = static_cast<uint8_t>(sums[i % 8] + static_cast<uint8_t>(layer[i]));
    for (int k = 0; k < 8; ++k)
        if (sums[k] != static_cast<uint8_t>(layer[n - 8 + k])) return false;
    // The amount taken off grows with each byte: byte j loses base + (j + 1) * step, modulo 256.
    // With step 3 and base 5, byte 0 loses 8 and byte 1 loses 11. The sums were taken over the
    // stored bytes, so they are checked before this step.
    uint8_t step = static_cast<uint8_t>(layer[n - 10]), added = static_cast<uint8_t>(step + static_cast<uint8_t>(layer[n - 9]));
    content->clear();
    for (size_t j = 0; j < n - 10; ++j) {
        content->push_back(static_cast<char>(static_cast<uint8_t>(layer[j]) - added));
        added = static_cast<uint8_t>(added + step);
    }
    return true;
}

// The default everywhere is kCorrupt. ReadTail gives kOutOfMemory just for an offset that points
// past the payload's possible end, and kRuns when both layers check out and the script reads as
// well formed.
enum class Verdict { kCorrupt, kOutOfMemory, kRuns };

const char* VerdictName(Verdict verdict) {
    switch (verdict) {
    case Verdict::kCorrupt: return "corrupt";
    case Verdict::kOutOfMemory: return "out of memory";
    case Verdict::kRuns: return "runs";
    }
    return "?";
}

// The flag is kept as the raw number, because the model must tell its values apart: Walk deletes a
// value when the flag is exactly 1, but removes a subkey for any flag other than 0.
struct ValueEntry {
    std::string name;
    uint32_t flag;
};
// A key holds a tree and a tree holds keys, so one of the two must be named before it is complete.
// The vector in KeyTree accepts the unfinished type, provided that SubkeyEntry is defined before
// the vector's members are used.
struct SubkeyEntry;
struct KeyTree {
    std::vector<ValueEntry> values;
    std::vector<SubkeyEntry> subkeys;
};
struct SubkeyEntry {
    uint32_t flag;
    std::string name;
    KeyTree tree;
};

// The registry section as the format defines it. Like the uninstaller, it refuses a tree whose
// fields do not all lie inside the section, an empty key name (which would open the parent
// itself) and nesting deeper than 512 keys.
class TreeReader {
public:
    explicit TreeReader(const std::string& bytes) : bytes_(bytes) {}

    // A tree is a value count, then a name and a flag for each value, then a subkey count, then a
    // flag, a name and a nested tree for each subkey. Note that a value has its name first and a
    // subkey its flag first. On false the tree may be partly filled, and the position stays where
    // reading failed.
    bool Tree(KeyTree* tree, int depth) {
        uint32_t values, subkeys;
        if (!Number(&values)) return false;
        // The count may be any 32-bit number, such as 0x80000001 after a flip of the highest bit.
        // Nothing is reserved from it: entries are read one at a time, and the loop ends at the
        // first one that runs past the section.
        for (uint32_t i = 0; i < values; ++i) {
            ValueEntry value;
            if (!Name(&value.name) || !Number(&value.flag)) return false;
            tree->values.push_back(value);
        }
        if (!Number(&subkeys)) return false;
        // The root tree has depth 0 and the tree of a key nested n deep has depth n. A key at
        // level 512 is therefore still accepted when its subkey count is 0, and refused as soon as
        // it announces a subkey.
        if (subkeys && depth >= 512) return false;
        for (uint32_t i = 0; i < subkeys; ++i) {
            SubkeyEntry key;
            // The order of the tests is the order of the bytes, and the first failure stops the
            // rest. An empty name is refused here but not for a value above, where it stands for
            // the key's unnamed default value.
            if (!Number(&key.flag) || !Name(&key.name) || key.name.empty() || !Tree(&key.tree, depth + 1)) return false;
            tree->subkeys.push_back(key);
        }
        return true;
    }

private:
    bool Number(uint32_t* number) {
        // Comparing what is left, rather than at_ + 4, avoids an overflow, and the first test
        // keeps the subtraction from wrapping. The number is big-endian: 00 00 00 02 reads as 2.
        if (at_ > bytes_.size() || bytes_.size() - at_ < 4) return false;
        *number = 0;
        for (int i = 0; i < 4; ++i) *number = *number << 8 | static_cast<uint8_t>(bytes_[at_ + i]);
        at_ += 4;
        return true;
    }
    bool Name(std::string* name) {
        // The NUL must lie inside the section, so a name that runs to the end without one is a
        // failure. An empty name succeeds here, and it is for Tree to decide whether it is
        // allowed. Afterwards at_ stands just past the NUL.
        size_t nul = bytes_.find('\0', at_);
        if (at_ >= bytes_.size() || nul == std::string::npos) return false;
        *name = bytes_.substr(at_, nul - at_);
        at_ = nul + 1;
        return true;
    }

    // Held by reference, so the string must outlive the reader.
    const std::string& bytes_;
    // The position carries over between calls to Tree. ReadScript relies on this to read the four
    // root trees one after another with a single reader.
    size_t at_ = 0;
};

// The lines of a list as the stages read them: up to CR LF, cut at a NUL when a CR LF follows.
std::vector<std::string> ListLines(const std::string& list) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < list.size();) {
        size_t end = list.find("\r\n", at);
        // "a\r\nb" gives "a" and "b", and a list that ends in CR LF gains no empty line at its
        // end. When damage turns a CR into 0x0C, the line end is no longer found and the line runs
        // on into the next one, as one long name.
        std::string line = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (end != std::string::npos) line = line.substr(0, line.find('\0'));
        lines.push_back(line);
        at = end == std::string::npos ? list.size() : end + 2;
    }
    return lines;
}

// The path that the platform sees for a line: up to its first NUL.
std::string PathOf(const std::string& line) { return line.substr(0, line.find('\0')); }

// The lists can already be filled while wellFormed is still false, since the flag is set as the
// last step of ReadScript. Use them for a run only once it is true.
struct ScriptReading {
    bool wellFormed = false;
    std::vector<std::string> shared, backups, files, directories;  // paths as the stages use them
    bool hasRegistry = false;
    KeyTree roots[kRootCount];
};

ScriptReading ReadScript(const std::string& script) {
    static const std::string headers[] = {"Shared:\r\n", "Backups:\r\n", "Files:\r\n", "Directories:\r\n", "Registry:\r\n"};
    ScriptReading reading;
    size_t at[5], from = 0;
    for (int i = 0; i < 5; ++i) {
        // Each header is sought from the end of the one before, so the five must appear in this
        // order, and whatever precedes the first is ignored. The match is on plain bytes and need
        // not begin a line. After the loop, from is the first byte of the registry section.
        at[i] = script.find(headers[i], from);
        if (at[i] == std::string::npos) return reading;
        from = at[i] + headers[i].size();
    }
    // A second copy of a list header before the registry would move the split.
    for (int i = 0; i < 4; ++i) {
        // The search starts from the first copy in the whole script, which may lie before at[i],
        // for instance when a product name contains a header's text. Copies beyond the registry
        // header are tree data and do not count, which is why that header itself is left out of
        // this loop.
        size_t second = script.find(headers[i], script.find(headers[i]) + 1);
        if (second != std::string::npos && second < at[4]) return reading;
    }
    // Valid for 0 to 3, because a body ends where the next header begins. The registry section has
    // no header after it and is taken from the variable from instead.
    auto body = [&](int i) {
        size_t start = at[i] + headers[i].size();
        return script.substr(start, at[i + 1] - start);
    };
    // The three-character minimum is applied before PathOf cuts the line. A last line without CR
    // LF still holds its NULs at that point, so its path can come out shorter than three
    // characters, or even empty.
    for (const std::string& line : ListLines(body(0)))
        if (line.size() >= 3) reading.shared.push_back(PathOf(line));
    // A backup record counts by its first field, the path of the copy. The target and the version
    // and time fields after the first tab do not enter the model, but they do count towards the
    // length test.
    for (const std::string& line : ListLines(body(1)))
        if (line.size() >= 3) reading.backups.push_back(PathOf(line.substr(0, line.find('\t'))));
    for (const std::string& line : ListLines(body(2)))
        if (line.size() >= 3) reading.files.push_back(PathOf(line));
    for (const std::string& line : ListLines(body(3)))
        if (line.size() >= 3) reading.directories.push_back(PathOf(line));
    std::string tree = script.substr(from);
    // An empty registry section is well formed and means that no key is touched. A single byte in
    // it obliges all four root trees to be complete. A script cut right after the registry header
    // therefore still runs, while one cut a few bytes later is refused.
    reading.hasRegistry = !tree.empty();
    if (reading.hasRegistry) {
        TreeReader reader(tree);
        for (KeyTree& root : reading.roots)
            if (!reader.Tree(&root, 0)) return reading;
    }
    reading.wellFormed = true;
    return reading;
}

struct TailReading {
    Verdict verdict = Verdict::kCorrupt;
    ScriptReading script;
};

// What the uninstaller must make of a whole executable file.
TailReading ReadTail(const std::string& file) {
    TailReading reading;
    if (file.size() < 4) return reading;
    uint32_t offset = LittleEndian32At(file, file.size() - 4);
    // The payload ends four bytes before the file does, so an offset beyond that point would give
    // it a negative length. This case has its own message. In a file of 1000 bytes, 996 is the
    // largest offset that passes; it gives an empty payload, which OpenLayer then refuses as
    // corrupt.
    if (offset > file.size() - 4) {
        reading.verdict = Verdict::kOutOfMemory;
        return reading;
    }
    std::string inner, script;
    // The outer layer's content is the whole inner layer, trailer included, so both must check out
    // in this order before the script is looked at.
    if (!OpenLayer(file.substr(offset, file.size() - 4 - offset), &inner) || !OpenLayer(inner, &script)) return reading;
    reading.script = ReadScript(script);
    if (reading.script.wellFormed) reading.verdict = Verdict::kRuns;
    return reading;
}

// ---------------------------------------------------------------------------------------------
// The product, its script cut into named regions, and the damaged files derived from it.

struct Region {
    // The name goes into case labels and is the key for RegionNamed; start and length count bytes
    // of the plain script. The kind decides which bits FlipsIn picks.
    std::string name;
    size_t start;
    size_t length;
    enum Kind { kText, kList, kNumber, kFlag, kName, kSeparator } kind;
};

// A product's script composed piece by piece, as the writer composes it, each piece a region.
struct ScriptLayout {
    std::string script;
    std::vector<Region> regions;

    // The start is taken before the bytes are appended, so the regions cover the script without
    // gap or overlap. The truncation test uses each start as a place to cut.
    void Add(const std::string& name, const std::string& bytes, Region::Kind kind) {
        regions.push_back(Region{name, script.size(), bytes.size(), kind});
        script += bytes;
    }
};

std::string BigEndian32(uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (24 - 8 * i));
    return bytes;
}

// Must write the fields in the order in which TreeReader reads them. A root with no values and no
// subkeys still takes eight zero bytes, one for each half of its two counts.
void AddKeyTree(ScriptLayout& layout, const std::string& owner, const std::vector<RegistryValueEntry>& values,
                const std::vector<RegistryKeyEntry>& subkeys, const std::string& boxName) {
    layout.Add(owner + " value count", BigEndian32(static_cast<uint32_t>(values.size())), Region::kNumber);
    for (const RegistryValueEntry& value : values) {
        layout.Add("value " + value.name + " name", value.name + std::string(1, '\0'), Region::kName);
        layout.Add("value " + value.name + " flag", BigEndian32(value.deleteFlag), Region::kFlag);
    }
    layout.Add(owner + " subkey count", BigEndian32(static_cast<uint32_t>(subkeys.size())), Region::kNumber);
    for (const RegistryKeyEntry& key : subkeys) {
        // The test key's name differs from sandbox to sandbox, so the label replaces it with a
        // fixed text and a case is called the same wherever it runs.
        std::string label = "key " + (key.name == boxName ? std::string("<test key>") : key.name);
        layout.Add(label + " flag", BigEndian32(key.deleteFlag), Region::kFlag);
        layout.Add(label + " name", key.name + std::string(1, '\0'), Region::kName);
        AddKeyTree(layout, label, key.values, key.subkeys, boxName);
    }
}

std::string Lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += line + "\r\n";
    return out;
}

ScriptLayout LayoutOf(const ScriptContents& contents, const std::string& boxName) {
    ScriptLayout layout;
    layout.Add("product name", contents.productName, Region::kText);
    layout.Add("first header NUL", std::string(1, '\0'), Region::kSeparator);
    layout.Add("second header NUL", std::string(1, '\0'), Region::kSeparator);
    layout.Add("header line end", "\r\n", Region::kSeparator);
    layout.Add("section header Shared", "Shared:\r\n", Region::kText);
    layout.Add("shared list", Lines(contents.sharedFiles), Region::kList);
    layout.Add("section header Backups", "Backups:\r\n", Region::kText);
    std::vector<std::string> records;
    // Six fields joined by tabs. FlipsIn depends on the first tab to find where the backup path
    // ends.
    for (const BackupRecordEntry& b : contents.backups)
        records.push_back(b.backupPath + "\t" + b.targetPath + "\t" + std::to_string(b.fileVersionMS) + "\t" +
                          std::to_string(b.fileVersionLS) + "\t" + std::to_string(b.writeTimeHigh) + "\t" +
                          std::to_string(b.writeTimeLow));
    layout.Add("backup list", Lines(records), Region::kList);
    layout.Add("section header Files", "Files:\r\n", Region::kText);
    layout.Add("file list", Lines(contents.files), Region::kList);
    layout.Add("section header Directories", "Directories:\r\n", Region::kText);
    layout.Add("directory list", Lines(contents.directories), Region::kList);
    layout.Add("section header Registry", "Registry:\r\n", Region::kText);
    static const char* const rootNames[] = {"HKCR", "HKCU", "HKLM", "HKU"};
    for (int i = 0; i < kRootCount; ++i)
        AddKeyTree(layout, rootNames[i], contents.roots[i].values, contents.roots[i].subkeys, boxName);
    return layout;
}

// Everything a damaged file is made from: the built executable and the product's script.
struct Material {
    // A reference, so the executable's bytes must outlive the Material.
    const std::string& executable;
    ScriptLayout layout;
    std::string inner;    // the inner layer around the script
    std::string payload;  // the outer layer around the inner one
    std::string file;     // executable, payload, offset

    Material(const std::string& exe, const ScriptContents& contents, const std::string& boxName)
        : executable(exe), layout(LayoutOf(contents, boxName)) {
        // The trailers are added after the content, ten bytes for each layer, so the payload is 20
        // bytes longer than the script and the file ends 24 bytes after the script does.
        inner = WrapLayer(layout.script, kKeys.innerStep, kKeys.innerBase);
        payload = WrapLayer(inner, kKeys.outerStep, kKeys.outerBase);
        file = AttachPayload(executable, payload);
    }
    // Returns the first region of that name, as a reference into this Material. An unknown name
    // gives an empty region at position 0, so a misspelt name would make a caller work at the very
    // start of the script.
    const Region& RegionNamed(const std::string& name) const {
        for (const Region& region : layout.regions)
            if (region.name == name) return region;
        static const Region none{"", 0, 0, Region::kText};
        return none;
    }
    // Both sets of check bytes are computed afresh, so damage in the script passes OpenLayer twice
    // and is left for the script reading to notice.
    std::string FileWithScript(const std::string& script) const {
        return AttachPayload(executable, WrapPayload(script, kKeys.innerStep, kKeys.innerBase, kKeys.outerStep, kKeys.outerBase));
    }
    // Only the outer layer is computed afresh. Damage to the inner layer thus passes the outer
    // check and must be caught by the inner one.
    std::string FileWithInner(const std::string& innerLayer) const {
        return AttachPayload(executable, WrapLayer(innerLayer, kKeys.outerStep, kKeys.outerBase));
    }
};

std::string Flipped(std::string bytes, size_t at, uint8_t bit) {
    bytes[at] = static_cast<char>(static_cast<uint8_t>(bytes[at]) ^ bit);
    return bytes;
}

// A damaged file, made from the material of whichever sandbox runs it.
struct DamageCase {
    // A function and not finished bytes, because the script holds the sandbox's own paths. A case
    // that runs is made twice, once for the shared sandbox to learn its verdict and once for its
    // own, with the offsets worked out again each time.
    std::string label;
    std::function<std::string(const Material&)> make;
};

// Where in a region one flipped bit hurts the most telling byte: the middle of a text or a
// name, the last byte of a number or flag (bit 0) or its first (bit 7), the middle of the first
// line's file name in a list, or that line's CR.
struct Flip {
    size_t offset;  // into the script
    uint8_t bit;
    std::string what;
};

std::vector<Flip> FlipsIn(const std::string& script, const Region& region) {
    std::vector<Flip> flips;
    if (region.length == 0) return flips;
    size_t end = region.start + region.length;
    switch (region.kind) {
    case Region::kText:
    case Region::kSeparator:
        // In "Shared:" plus CR LF, nine bytes long, this is byte 4: the e becomes a d, and the
        // header is no longer found.
        flips.push_back({region.start + region.length / 2, 0x01, "middle byte"});
        break;
    case Region::kName:
        // The length includes the closing NUL, which is taken off so that the flip lands on a
        // letter. For "Product" the index is 7 / 2 = 3, and the d turns into an e, giving
        // "Proeuct".
        flips.push_back({region.start + (region.length - 1) / 2, 0x01, "middle letter"});
        break;
    case Region::kNumber:
        flips.push_back({end - 1, 0x01, "lowest bit"});
        // Adds 2147483648 to the count, far more entries than the section has bytes for, while the
        // lowest bit is off by just one entry.
        flips.push_back({region.start, 0x80, "highest bit"});
        break;
    case Region::kFlag:
        flips.push_back({end - 1, 0x01, "lowest bit"});
        break;
    case Region::kList: {
        size_t lineEnd = script.find("\r\n", region.start);
        size_t tab = script.find('\t', region.start);
        // Only backup records contain a tab. For the other lists the search may hit a tab in a
        // later section or nothing at all, and both compare greater than the line's end, so the
        // line end is used.
        size_t pathEnd = tab < lineEnd ? tab : lineEnd;
        size_t nameStart = script.rfind('\\', pathEnd) + 1;
        // In "readme.txt" this is letter 5 of 10, an e that becomes a d. The result, "readmd.txt",
        // is still a valid name, which the check of the script's layout cannot tell from the right
        // one.
        flips.push_back({nameStart + (pathEnd - nameStart) / 2, 0x01, "first line's file name"});
        flips.push_back({lineEnd, 0x01, "first line's CR"});
        break;
    }
    }
    return flips;
}

// ---------------------------------------------------------------------------------------------
// The product in a sandbox and what a silent run of a damaged uninstaller must leave of it.

// Key names from HKEY_CURRENT_USER down to the test key.
std::vector<std::string> TestKeyNames(const Sandbox& box) {
    std::vector<std::string> names;
    std::string path = box.TestKey();
    // The loop runs up to and including the path's size, and the last name sets at one past it,
    // which ends the loop. The result thus holds at least one name, as ProductContents needs for
    // names.back().
    for (size_t at = 0; at <= path.size();) {
        size_t slash = path.find('\\', at);
        if (slash == std::string::npos) slash = path.size();
        names.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    return names;
}

ScriptContents ProductContents(const Sandbox& box) {
    ScriptContents contents;
    contents.productName = box.ProductName();
    contents.sharedFiles = {box.Path("app\\shared.dat")};
    contents.backups = {BackupRecordEntry{box.Path("app\\backup\\system.bak"), box.Path("app\\system.dll"), 1, 2, 3, 4}};
    contents.files = {box.Path("app\\readme.txt"), box.Path("app\\bin\\tool.dat"), box.Path("app\\data.bin")};
    // Children come before their parent, because a directory goes only if it is empty by its turn.
    // In an undamaged run the parent app stays all the same: it still holds system.dll, which is a
    // backup's target and not a listed file, and shared.dat, whose count is not used up.
    contents.directories = {box.Path("app\\bin"), box.Path("app\\backup"), box.Path("app")};
    // Version is flagged and Keep is not, but the key itself is flagged, so in a normal run Keep
    // goes together with the key. When damage clears the key's flag, Keep must survive while
    // Version goes.
    RegistryKeyEntry product{1, "Product", {{"Version", 1}, {"Keep", 0}}, {}};
    std::vector<std::string> names = TestKeyNames(box);
    RegistryKeyEntry testKey{0, names.back(), {{"InstallDir", 1}}, {product}};
    // Wraps the test key in its parents from the inside out, each with flag 0 so that none of them
    // is up for removal. For three names the loop visits index 1 and then 0.
    for (size_t i = names.size() - 1; i-- > 0;) testKey = RegistryKeyEntry{0, names[i], {}, {testKey}};
    contents.roots[kCurrentUser].subkeys = {testKey};
    return contents;
}

bool InstallProduct(const Sandbox& box, const ScriptContents& contents) {
    // A count of 3 drops to 2 and leaves the file in place. That differs visibly from a damaged
    // shared name that has no count, where the file is deleted.
    bool ok = SetSharedCount(contents.sharedFiles[0], 3) && WriteFileBytes(contents.sharedFiles[0], "shared");
    ok = ok && WriteFileBytes(contents.backups[0].backupPath, "backup copy") && WriteFileBytes(contents.backups[0].targetPath, "system");
    for (const std::string& file : contents.files) ok = ok && WriteFileBytes(file, "file " + file);
    std::string product = box.TestKey() + "\\Product";
    ok = ok && SetStringValue(HKEY_CURRENT_USER, box.TestKey(), "InstallDir", box.Path("app"));
    ok = ok && SetStringValue(HKEY_CURRENT_USER, product, "Version", "1.0") && SetStringValue(HKEY_CURRENT_USER, product, "Keep", "k");
    return ok;
}

// A path that a test can create: drive, colon, backslash, then no character Windows refuses.
bool IsPlainPath(const std::string& path) {
    // The shortest path accepted is like C:\x, four characters. A second colon would name a stream
    // within a file and is refused.
    if (path.size() < 4 || path.compare(1, 2, ":\\") != 0 || path.find(':', 2) != std::string::npos) return false;
    // Reading the characters as unsigned lets bytes from 0x80 up pass instead of counting as
    // control characters. Lines joined by a flipped CR contain 0x0C and LF, so they are refused
    // and nothing is created for them.
    for (unsigned char c : path)
        if (c < 0x20 || strchr("\"*?<>|/", c)) return false;
    return true;
}

// The relative path of path when it lies inside the sandbox.
bool InsideSandbox(const Sandbox& box, const std::string& path, std::string* relative) {
    // The closing backslash keeps out the sandbox's root itself and any neighbour whose name
    // merely begins with the same letters. The comparison ignores ASCII case, while the relative
    // path keeps the spelling it came with.
    std::string prefix = UpperAscii(box.Root() + "\\");
    if (UpperAscii(path).compare(0, prefix.size(), prefix) != 0) return false;
    *relative = path.substr(prefix.size());
    return true;
}

// Full key path (below HKEY_CURRENT_USER) relative to the test key.
bool InsideTestKey(const Sandbox& box, const std::string& keyPath, std::string* relative) {
    // Unlike InsideSandbox, the test key itself counts as inside, with an empty relative path.
    // That empty string is also the key under which Walk finds it in the model.
    std::string key = UpperAscii(box.TestKey());
    std::string upper = UpperAscii(keyPath);
    if (upper == key) {
        *relative = "";
        return true;
    }
    if (upper.compare(0, key.size() + 1, key + "\\") != 0) return false;
    *relative = keyPath.substr(key.size() + 1);
    return true;
}

// The silent run that the bytes describe, carried out on a snapshot. Names outside the sandbox
// must name nothing that exists; problems lists those that do.
class SilentRunModel {
public:
    // The model works on its own copy of the snapshot and changes it as it goes, so one object
    // serves for one run. The sandbox is held by reference and must outlive it.
    SilentRunModel(const Sandbox& box, Snapshot state) : box_(box), state_(std::move(state)) {}

    // The order decides the result: the directory stage looks at what the three file stages have
    // left. The problems are complete only after this returns.
    Snapshot Run(const ScriptReading& script) {
        for (const std::string& path : script.shared) ReleaseShared(path);
        for (const std::string& path : script.backups) DeleteBackup(path);
        for (const std::string& path : script.files) DeleteFile(path);
        for (const std::string& path : script.directories) RemoveDirectory(path);
        if (script.hasRegistry) {
            Walk(HKEY_CLASSES_ROOT, "", script.roots[kClassesRoot]);
            Walk(HKEY_CURRENT_USER, "", script.roots[kCurrentUser]);
            Walk(HKEY_LOCAL_MACHINE, "", script.roots[kLocalMachine]);
            Walk(HKEY_USERS, "", script.roots[kUsers]);
        }
        return state_;
    }
    const std::vector<std::string>& Problems() const { return problems_; }

private:
    void Outside(bool exists, const std::string& what) {
        // An entry here keeps the uninstaller from being started at all: RunDamageCases runs just
        // the cases without problems and reports the others as failures.
        if (exists) problems_.push_back("the damaged bytes name something outside the sandbox: " + what);
    }

    void ReleaseShared(const std::string& path) {
        std::string relative;
        if (!InsideSandbox(box_, path, &relative)) {
            DWORD count;
            Outside(GetSharedCount(path, &count), "count " + path);
            Outside(PathExists(path), path);
            return;
        }
        std::string key = SnapshotKey(box_, relative);
        auto value = state_.sharedCounts.find(key);
        uint32_t count = 0;
        if (value != state_.sharedCounts.end()) {
            const std::string& text = value->second;  // "type:bytes"
            // Six characters are one type digit, a colon and four data bytes. Types 4 and 3 are
            // REG_DWORD and REG_BINARY; a value of another type or length is left alone, and its
            // file with it.
            if (text.size() != 6 || (text.compare(0, 2, "4:") != 0 && text.compare(0, 2, "3:") != 0)) return;
            count = LittleEndian32At(text, 2);
        }
        // A count of 3 becomes 2, written back as a REG_DWORD even if it was binary before. A
        // count of 1 or 0, or none at all, drops to the lines below, where both the value and the
        // file go.
        if (count >= 2) {
            state_.sharedCounts[key] = "4:" + LittleEndian32(count - 1);
            return;
        }
        state_.sharedCounts.erase(key);
        state_.files.erase(key);
    }

    void DeleteFile(const std::string& path) {
        std::string relative;
        if (!InsideSandbox(box_, path, &relative)) return Outside(PathExists(path), path);
        state_.files.erase(SnapshotKey(box_, relative));
    }

    // The backup stage deletes without clearing the read-only attribute.
    void DeleteBackup(const std::string& path) {
        std::string relative;
        if (!InsideSandbox(box_, path, &relative)) return Outside(PathExists(path), path);
        auto file = state_.files.find(SnapshotKey(box_, relative));
        if (file != state_.files.end() && !file->second.readOnly) state_.files.erase(file);
    }

    void RemoveDirectory(const std::string& path) {
        std::string relative;
        if (!InsideSandbox(box_, path, &relative)) return Outside(PathExists(path), path);
        std::string key = SnapshotKey(box_, relative);
        if (!state_.directories.count(key)) return;
        // Earlier removals are already visible in the state, so a parent listed before its child
        // would stay. The backslash keeps a neighbour such as app2 from counting as content of
        // app.
        std::string below = key + "\\";
        for (const auto& file : state_.files)
            if (file.first.compare(0, below.size(), below) == 0) return;
        for (const auto& directory : state_.directories)
            if (directory.first.compare(0, below.size(), below) == 0) return;
        state_.directories.erase(key);
    }

    // Keys of the model: inside the test key from the snapshot; the keys above the test key
    // exist and always keep a subkey; anything else must not exist.
    bool ModelHasKey(HKEY root, const std::string& path, std::string* modelKey, bool* above) {
        std::string relative;
        *above = false;
        if (root == HKEY_CURRENT_USER && InsideTestKey(box_, path, &relative)) {
            *modelKey = SnapshotKey(box_, relative);
            return state_.keys.count(*modelKey) != 0;
        }
        std::string testKey = UpperAscii(box_.TestKey());
        // Asks whether the test key lies below this path: "Software" matches when the test key
        // begins with SOFTWARE and a backslash. An empty path would not match, so Walk does not
        // ask about a root itself.
        if (root == HKEY_CURRENT_USER && testKey.compare(0, path.size() + 1, UpperAscii(path) + "\\") == 0) {
            *above = true;
            return true;
        }
        // A key found here becomes a problem, and the answer is false either way, so Walk skips it
        // together with the whole subtree that the bytes describe below it.
        Outside(KeyExists(root, path), std::string(RootName(root)) + "\\" + path);
        return false;
    }

    // Values go first, then each subkey's own tree, and the subkey itself last, so that a parent
    // can be found empty after its children have gone. For a root, or for a key above the test
    // key, a flagged value must simply not exist.
    void Walk(HKEY root, const std::string& path, const KeyTree& tree) {
        std::string modelKey;
        bool above = false;
        bool inModel = !path.empty() && ModelHasKey(root, path, &modelKey, &above) && !above;
        for (const ValueEntry& value : tree.values) {
            if (value.flag != 1) continue;
            if (inModel)
                state_.keys[modelKey].erase(UpperAscii(value.name));
            else
                Outside(ValueExists(root, path, value.name), std::string(RootName(root)) + "\\" + path + " value " + value.name);
        }
        for (const SubkeyEntry& subkey : tree.subkeys) {
            std::string child = path.empty() ? subkey.name : path + "\\" + subkey.name;
            std::string childKey;
            bool childAbove = false;
            if (!ModelHasKey(root, child, &childKey, &childAbove)) continue;
            Walk(root, child, subkey.tree);
            if (subkey.flag == 0 || childAbove) continue;
            // The test key itself is "" in the model: every other key lies below it.
            std::string below = childKey.empty() ? "" : childKey + "\\";
            // Only a remaining subkey holds a key back; values that are left go with it. Once
            // Product is gone, a damaged flag of 1 on the test key removes the test key too.
            bool hasSubkey = false;
            for (const auto& key : state_.keys)
                hasSubkey = hasSubkey || (key.first != childKey && key.first.compare(0, below.size(), below) == 0);
            if (!hasSubkey) state_.keys.erase(childKey);
        }
    }

    const Sandbox& box_;
    Snapshot state_;
    std::vector<std::string> problems_;
};

// Creates, inside the sandbox, what the damaged bytes name and the product does not hold, so
// that a run acting on the damaged names shows in what it removes.
void CreateWhatTheBytesName(const Sandbox& box, const ScriptReading& script) {
    // Must run before the snapshot that the model starts from, or the new files would look like
    // changes. Paths that exist are skipped, so the product's own files keep their content.
    std::string relative;
    for (const std::vector<std::string>* list : {&script.shared, &script.backups, &script.files})
        for (const std::string& path : *list)
            if (IsPlainPath(path) && InsideSandbox(box, path, &relative) && !PathExists(path))
                WriteFileBytes(path, "named by the damaged bytes");
    for (const std::string& path : script.directories)
        if (IsPlainPath(path) && InsideSandbox(box, path, &relative) && !PathExists(path)) MakeDirectories(path);
}

// ---------------------------------------------------------------------------------------------
// Running the damaged uninstallers.

// The shared-file counts a snapshot must look at: those named, and the sentinels' near misses.
SnapshotOptions SharedCandidates(const std::vector<std::string>& named) {
    // For app\shared.dat the names are that path, the same with .keep added, and app\shared.da.
    // The test for an empty path is needed because size() - 1 would wrap.
    SnapshotOptions options;
    for (const std::string& path : named)
        if (!path.empty())
            for (const std::string& name : {path, path + ".keep", path.substr(0, path.size() - 1)})
                options.sharedCandidates.push_back(name);
    return options;
}

// Filled in by parallel runs and judged afterwards. The box fields stay empty for a silent run,
// and also when no box appeared in time.
struct Observed {
    bool started = false;
    bool exited = false;
    DWORD exitCode = 0;
    std::vector<std::string> captions;
    std::string boxCaption;
    std::string boxText;
    std::vector<int> boxButtons;
};

// A windowed run is expected to show one box: it is read, and answered with OK (or No, should
// it ask a question, so that nothing is removed).
Observed Observe(const std::string& uninstaller, bool windowed) {
    // Records and asserts nothing, because it is called from ParallelFor. Each call writes to a
    // result of its own, and the checks follow once all runs have ended.
    Observed seen;
    ChildProcess run = RunUninstaller(uninstaller, windowed ? "/NOREMOVE" : "/SILENT /NOREMOVE");
    seen.started = run.IsStarted();
    if (!seen.started) return seen;
    if (windowed) {
        HWND box = WaitForWindow(run.Id(), kUninstallerCaption, kWindowTimeoutMs);
        if (box) {
            seen.boxCaption = WindowText(box);
            seen.boxText = ControlText(box, kMessageBoxTextId);
            for (int id : {IDOK, IDCANCEL, IDYES, IDNO})
                if (HasControl(box, id) && IsControlVisible(box, id)) seen.boxButtons.push_back(id);
            PressButton(box, HasControl(box, IDNO) ? IDNO : IDOK);
        }
    }
    WatchedExit exit = WaitForExitWatchingWindows(run, kExitTimeoutMs);
    seen.exited = exit.exited;
    seen.exitCode = exit.exitCode;
    seen.captions = exit.windowCaptions;
    return seen;
}

void ExpectStopped(const Observed& seen, Verdict verdict, bool windowed, const std::string& label) {
    SCOPED_TRACE(label + (windowed ? " (windowed)" : " (silent)"));
    ASSERT_TRUE(seen.started);
    EXPECT_TRUE(seen.exited) << "still running";
    // Stopping early ends with exit code 0, while a run that carried out its script is expected to
    // end with 1, so the code alone tells the two apart.
    EXPECT_EQ(0u, seen.exitCode);
    if (windowed) {
        EXPECT_EQ(verdict == Verdict::kOutOfMemory ? kOutOfMemory : kCorrupt, seen.boxText);
        EXPECT_EQ(kUninstallerCaption, seen.boxCaption);
        // OK as the one button shows that the box reports and does not ask, so the uninstaller
        // stopped before any question about going on.
        EXPECT_EQ(std::vector<int>{IDOK}, seen.boxButtons);
    } else {
        for (const std::string& caption : seen.captions) ADD_FAILURE() << "window shown: " << caption;
    }
}

// One sandbox holding the product; every damaged uninstaller that must stop is written into it
// and run there, in parallel. The product and the sentinels must come through untouched.
class StoppingRuns {
public:
    // The initializers build on each other: the contents need the sandbox's paths and the material
    // needs the contents. Members are initialized in the order of their declaration below, so that
    // order must be kept.
    StoppingRuns() : box_(BoxName("stops")), contents_(ProductContents(box_)), material_(BuiltUninstallerBytes(), contents_, box_.Name()) {}

    bool Prepare() {
        if (!InstallProduct(box_, contents_)) return false;
        sentinels_.Install(box_, contents_);
        return MakeDirectories(box_.Path("runs"));
    }
    const Material& Materials() const { return material_; }
    const Sandbox& Box() const { return box_; }

    // The running number keeps the file names apart. A failed write is noted in the case and
    // reported by RunAndCheck, under the case's label.
    void Add(const std::string& label, const std::string& file, Verdict verdict) {
        std::string path = box_.Path("runs\\case" + std::to_string(cases_.size()) + ".exe");
        cases_.push_back(Case{label, path, verdict, WriteFileBytes(path, file)});
        if (verdict == Verdict::kOutOfMemory) ++outOfMemory_;
    }
    size_t OutOfMemoryCount() const { return outOfMemory_; }

    void RunAndCheck() {
        SnapshotOptions options = SharedCandidates(contents_.sharedFiles);
        for (const Case& c : cases_) options.presenceOnly.push_back(c.path);
        // Taken after every case file has been written, so that the files are part of both
        // snapshots. Calling Add after this point would show up as a difference.
        Snapshot before = TakeSnapshot(box_, options);
        // Each case has two slots, the even one windowed and the odd one silent: slot 5 is the
        // silent run of case 2. The vector has its full size before the runs begin, so they can
        // fill it without a lock.
        std::vector<Observed> seen(cases_.size() * 2);
        ParallelFor(seen.size(), kParallelRuns, [&](size_t i) { seen[i] = Observe(cases_[i / 2].path, i % 2 == 0); });
        for (size_t i = 0; i < seen.size(); ++i) {
            const Case& c = cases_[i / 2];
            ASSERT_TRUE(c.written) << c.label;
            ExpectStopped(seen[i], c.verdict, i % 2 == 0, c.label);
        }
        EXPECT_EQ("", DifferencesOf(before, TakeSnapshot(box_, options)));
        sentinels_.ExpectUnchanged();
    }
    size_t Count() const { return cases_.size(); }

    // Takes the name from the test that is running, so it must be called from within one. The
    // suffix separates the several sandboxes of the same test.
    static std::string BoxName(const std::string& suffix) {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        return std::string(info->test_suite_name()) + "." + info->name() + "-" + suffix;
    }

private:
    struct Case {
        std::string label;
        std::string path;
        Verdict verdict;
        bool written;
    };
    Sandbox box_;
    ScriptContents contents_;
    Material material_;
    Sentinels sentinels_;
    std::vector<Case> cases_;
    size_t outOfMemory_ = 0;
};

// A damaged uninstaller whose layers hold: each in a sandbox of its own, run silently, and the
// sandbox compared with what the model says the bytes ask for.
struct RunningCase {
    std::string label;
    std::unique_ptr<Sandbox> box;
    std::string uninstaller;
    Sentinels sentinels;
    Snapshot expected;
    std::vector<std::string> problems;
    Observed seen;
    SnapshotOptions options;
};

std::unique_ptr<RunningCase> PrepareRunningCase(const DamageCase& damage, size_t index) {
    std::unique_ptr<RunningCase> c(new RunningCase);
    c->label = damage.label;
    c->box.reset(new Sandbox(StoppingRuns::BoxName("runs" + std::to_string(index))));
    const Sandbox& box = *c->box;
    ScriptContents contents = ProductContents(box);
    Material material(BuiltUninstallerBytes(), contents, box.Name());
    std::string file = damage.make(material);
    TailReading reading = ReadTail(file);
    // The bytes were made anew with this sandbox's paths, so the verdict from the shared sandbox
    // is confirmed before anything is installed or run.
    if (reading.verdict != Verdict::kRuns) {
        c->problems.push_back("in its own sandbox the damage reads as " + std::string(VerdictName(reading.verdict)));
        return c;
    }
    if (!InstallProduct(box, contents)) c->problems.push_back("product not installed");
    CreateWhatTheBytesName(box, reading.script);
    c->sentinels.Install(box, contents);
    c->uninstaller = box.Path("uninst.exe");
    if (!WriteFileBytes(c->uninstaller, file)) c->problems.push_back("uninstaller not written");
    // Both the true and the damaged shared names are watched: the true one to see that its count
    // is left alone when the damage names another, the damaged one to see it released.
    std::vector<std::string> shared = contents.sharedFiles;
    shared.insert(shared.end(), reading.script.shared.begin(), reading.script.shared.end());
    c->options = SharedCandidates(shared);
    c->options.presenceOnly.push_back(c->uninstaller);
    // Everything that the run will find must be in place by now: product, named extras, sentinels
    // and the uninstaller itself. The model then turns this state into the expected one without
    // running anything.
    Snapshot before = TakeSnapshot(box, c->options);
    SilentRunModel model(box, before);
    c->expected = model.Run(reading.script);
    // Every region that a damage can leave intact still names something to remove.
    if (DifferencesOf(before, c->expected).empty()) c->problems.push_back("the model expects nothing to be removed");
    c->problems.insert(c->problems.end(), model.Problems().begin(), model.Problems().end());
    return c;
}

// Sorts the cases by what the model says, runs them all, and checks each.
struct DamageReport {
    size_t stopping = 0;
    size_t running = 0;
};

DamageReport RunDamageCases(const std::vector<DamageCase>& damages) {
    DamageReport report;
    StoppingRuns stopping;
    EXPECT_TRUE(stopping.Prepare());
    std::vector<const DamageCase*> runningDamages;
    for (const DamageCase& damage : damages) {
        // The verdict is found on the file as made for the shared sandbox. Files that must stop
        // are written there at once; for the others only the case is kept, and its file is made
        // again in a sandbox of its own.
        std::string file = damage.make(stopping.Materials());
        Verdict verdict = ReadTail(file).verdict;
        if (verdict == Verdict::kRuns)
            runningDamages.push_back(&damage);
        else
            stopping.Add(damage.label, file, verdict);
    }
    std::vector<std::unique_ptr<RunningCase>> running;
    for (size_t i = 0; i < runningDamages.size(); ++i) running.push_back(PrepareRunningCase(*runningDamages[i], i));
    ParallelFor(running.size(), kParallelRuns, [&](size_t i) {
        // A case with a problem is not started; its default result is skipped by the checks below
        // as well.
        if (running[i]->problems.empty()) running[i]->seen = Observe(running[i]->uninstaller, false);
    });
    for (const std::unique_ptr<RunningCase>& c : running) {
        SCOPED_TRACE(c->label + " (runs, silent)");
        for (const std::string& problem : c->problems) ADD_FAILURE() << problem;
        if (!c->problems.empty()) continue;
        EXPECT_TRUE(c->seen.exited);
        EXPECT_EQ(1u, c->seen.exitCode);
        for (const std::string& caption : c->seen.captions) ADD_FAILURE() << "window shown: " << caption;
        EXPECT_EQ("", DifferencesOf(c->expected, TakeSnapshot(*c->box, c->options)));
        c->sentinels.ExpectUnchanged();
    }
    stopping.RunAndCheck();
    report.stopping = stopping.Count();
    report.running = running.size();
    ::testing::Test::RecordProperty("stopping_cases", static_cast<int>(report.stopping));
    ::testing::Test::RecordProperty("running_cases", static_cast<int>(report.running));
    std::printf("damaged payloads: %u that must stop (%u of them for want of memory; each run windowed and silent), "
                "%u whose layers hold\n",
                static_cast<unsigned>(report.stopping), static_cast<unsigned>(stopping.OutOfMemoryCount()),
                static_cast<unsigned>(report.running));
    return report;
}

// The regions of the whole file: the payload offset, the two trailers, and the script regions as
// they lie in the outer layer's body (byte j of the script is byte j of both bodies).
std::vector<DamageCase> FlipsOutsideTheScript() {
    std::vector<DamageCase> cases;
    for (int byte = 0; byte < 4; ++byte)
        for (uint8_t bit : {uint8_t(0x01), uint8_t(0x80)})
            cases.push_back({"payload offset byte " + std::to_string(byte) + " bit " + std::to_string(bit), [=](const Material& m) {
                                 // Byte 0 is the lowest of the offset. The highest bit of byte 3
                                 // adds 2147483648, which points past the end of the file and
                                 // calls for the out-of-memory message. The label gives the bit as
                                 // its mask, 1 or 128.
                                 return Flipped(m.file, m.file.size() - 4 + byte, bit);
                             }});
    static const char* const trailer[] = {"step", "base", "check 0", "check 1", "check 2",
                                          "check 3", "check 4", "check 5", "check 6", "check 7"};
    for (int i = 0; i < 10; ++i) {
        cases.push_back({std::string("outer trailer ") + trailer[i], [=](const Material& m) {
                             // Fourteen is the ten bytes of the outer trailer plus the four of the
                             // offset.
                             return Flipped(m.file, m.file.size() - 14 + i, 0x01);
                         }});
        cases.push_back({std::string("inner trailer ") + trailer[i] + " as stored", [=](const Material& m) {
                             // The inner trailer lies at the same index in the payload as in the
                             // inner layer, just shifted in value by the outer one. The outer
                             // check bytes are not renewed, so the outer layer is the one to
                             // refuse this.
                             return Flipped(m.file, m.executable.size() + m.inner.size() - 10 + i, 0x01);
                         }});
        cases.push_back({std::string("inner trailer ") + trailer[i] + " under an intact outer layer", [=](const Material& m) {
                             return m.FileWithInner(Flipped(m.inner, m.inner.size() - 10 + i, 0x01));
                         }});
    }
    return cases;
}

std::vector<DamageCase> FlipsInTheScript(bool rewrapped) {
    std::vector<DamageCase> cases;
    // The layout is the same in every sandbox; the first one's gives the case list.
    Sandbox probe(StoppingRuns::BoxName("layout"));
    ScriptLayout layout = LayoutOf(ProductContents(probe), probe.Name());
    for (size_t r = 0; r < layout.regions.size(); ++r) {
        std::vector<Flip> flips = FlipsIn(layout.script, layout.regions[r]);
        for (size_t f = 0; f < flips.size(); ++f) {
            std::string label = layout.regions[r].name + ", " + flips[f].what + (rewrapped ? ", layers rebuilt" : ", as stored");
            cases.push_back({label, [=](const Material& m) {
                                 // The offset is worked out again from this sandbox's script,
                                 // since path lengths may differ; only the region and flip indexes
                                 // come from the probe.
                                 Flip flip = FlipsIn(m.layout.script, m.layout.regions[r])[f];
                                 if (rewrapped) return m.FileWithScript(Flipped(m.layout.script, flip.offset, flip.bit));
                                 return Flipped(m.file, m.executable.size() + flip.offset, flip.bit);
                             }});
        }
    }
    return cases;
}

}  // namespace

TEST(DamagedPayload, FlippedBitInTheOffsetOrEitherLayerStops) {
    std::vector<DamageCase> cases = FlipsOutsideTheScript();
    // With false the check bytes stay as they were, so in both groups at least one check or the
    // offset is wrong and no case may run.
    std::vector<DamageCase> stored = FlipsInTheScript(false);
    cases.insert(cases.end(), stored.begin(), stored.end());
    DamageReport report = RunDamageCases(cases);
    EXPECT_EQ(0u, report.running) << "a flipped bit under the check bytes went unnoticed";
}

TEST(DamagedPayload, FlippedBitInsideIntactLayersActsOnlyOnWhatTheBytesName) {
    DamageReport report = RunDamageCases(FlipsInTheScript(true));
    // Both kinds occur: damage the layout check refuses, and damage it cannot tell from data.
    EXPECT_GT(report.stopping, 0u);
    // A changed letter in a file name leaves a script that runs, whereas a changed letter in a
    // section header leaves one that is refused.
    EXPECT_GT(report.running, 0u);
}

TEST(DamagedPayload, TruncatedAtEveryBoundary) {
    std::vector<DamageCase> cases;
    Sandbox probe(StoppingRuns::BoxName("layout"));
    ScriptLayout layout = LayoutOf(ProductContents(probe), probe.Name());
    // One step more than there are regions, for the cut at the script's end. With the layers
    // rebuilt, that last cut removes nothing and the uninstaller must run normally.
    for (size_t r = 0; r <= layout.regions.size(); ++r) {
        std::string where = r < layout.regions.size() ? "before " + layout.regions[r].name : "at the script's end";
        cases.push_back({"script cut " + where + ", layers rebuilt", [=](const Material& m) {
                             size_t at = r < m.layout.regions.size() ? m.layout.regions[r].start : m.layout.script.size();
                             return m.FileWithScript(m.layout.script.substr(0, at));
                         }});
        // The true offset is put back after the cut, so the uninstaller finds the start of the
        // payload but takes the last ten bytes that remain for a trailer.
        cases.push_back({"payload cut " + where + ", offset kept", [=](const Material& m) {
                             size_t at = r < m.layout.regions.size() ? m.layout.regions[r].start : m.layout.script.size();
                             return AttachPayload(m.executable, m.payload.substr(0, at));
                         }});
        // Here the offset is cut off too, and whatever four bytes now stand last are read as the
        // offset.
        cases.push_back({"file cut " + where, [=](const Material& m) {
                             size_t at = r < m.layout.regions.size() ? m.layout.regions[r].start : m.layout.script.size();
                             return m.file.substr(0, m.executable.size() + at);
                         }});
    }
    // The boundaries after the script: the inner trailer, the outer trailer, the offset's bytes.
    struct Tail {
        const char* where;
        size_t fromEnd;
    };
    // Counted back from the end of the file: 24 is two trailers of ten and the offset's four, and
    // 14 is one trailer and the offset.
    for (const Tail& t : {Tail{"before the inner trailer", 24}, Tail{"before the outer trailer", 14},
                          Tail{"before the offset", 4}, Tail{"after 1 byte of the offset", 3},
                          Tail{"after 2 bytes of the offset", 2}, Tail{"after 3 bytes of the offset", 1}}) {
        cases.push_back({std::string("file cut ") + t.where,
                         [=](const Material& m) { return m.file.substr(0, m.file.size() - t.fromEnd); }});
        if (t.fromEnd > 4)
            cases.push_back({std::string("payload cut ") + t.where + ", offset kept", [=](const Material& m) {
                                 // The payload does not contain the offset, so its four bytes are
                                 // taken off first: 24 becomes 20 and 14 becomes 10. From 4
                                 // downwards nothing of the payload would be cut, hence the
                                 // condition above.
                                 return AttachPayload(m.executable, m.payload.substr(0, m.payload.size() - (t.fromEnd - 4)));
                             }});
    }
    RunDamageCases(cases);
}

TEST(DamagedPayload, AppendedGarbage) {
    // The length is given because the text holds a NUL, at which the string would otherwise end.
    // At the end of a file, its last four bytes, 00 FF 0D 0A, read as the offset 0x0A0DFF00.
    const std::string garbage("garbage\0\xFF\r\n", 11);
    std::vector<DamageCase> cases = {
        {"garbage after the offset", [=](const Material& m) { return m.file + garbage; }},
        {"an offset of 0 after the offset", [](const Material& m) { return m.file + LittleEndian32(0); }},
        {"garbage and the right offset after the offset",
         [=](const Material& m) { return m.file + garbage + LittleEndian32(m.executable.size()); }},
        {"garbage between payload and offset",
         [=](const Material& m) { return m.executable + m.payload + garbage + LittleEndian32(m.executable.size()); }},
        {"garbage after the inner layer, outer layer rebuilt", [=](const Material& m) { return m.FileWithInner(m.inner + garbage); }},
        // Bytes after the fourth registry tree are never read; bytes before "Shared:" belong to
        // the header line's part and are dropped.
        {"garbage after the registry trees, layers rebuilt",
         [=](const Material& m) { return m.FileWithScript(m.layout.script + garbage); }},
        {"garbage between the header line and the first section, layers rebuilt", [=](const Material& m) {
             // The start of this region is the end of the header line, so the insertion falls
             // between the two and moves everything from "Shared:" on.
             size_t shared = m.RegionNamed("section header Shared").start;
             std::string script = m.layout.script;
             script.insert(shared, garbage);
             return m.FileWithScript(script);
         }},
    };
    DamageReport report = RunDamageCases(cases);
    // The two are the cases with garbage inside a script whose layers were rebuilt. In the other
    // five the garbage or a false offset displaces a trailer or the payload's start, so a check
    // fails before the script is read.
    EXPECT_EQ(2u, report.running);
}

}  // namespace corvel_test
