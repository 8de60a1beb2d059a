#include "tools/corvel_pack/inspect_json.h"

#include <stdint.h>

#include "core/byte_string.h"
#include "info/format.h"
#include "info/payload.h"
#include "tools/writer/payload_writer.h"
#include "tools/writer/script_reader.h"
#include "tools/corvel_pack/ansi_text.h"
#include "tools/corvel_pack/info_builder.h"
#include "tools/corvel_pack/manifest.h"
#include "tools/corvel_pack/manifest_json.h"

namespace {

// Copied by length, so NUL bytes inside the data survive.
std::string ToStd(const ByteString& s) {
    return s.Length() ? std::string(reinterpret_cast<const char*>(s.Bytes()), s.Length()) : std::string();
}

void SetBytes(ByteString& s, const std::string& bytes) {
    s.Assign("");
    if (!bytes.empty()) s.Append(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// The lines of a section as the writer makes them: each ended by CR LF.
std::vector<std::string> SectionLines(const std::string& script, const corvel_script_layout& layout, int section) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(script.data());
    std::vector<std::string> lines;
    size_t position = layout.body_start[section];
    corvel_list_line line;
    while (corvel_next_line(bytes, layout.body_end[section], &position, &line))
        lines.push_back(script.substr(line.offset, line.length));
    return lines;
}

// Takes only the spelling that printing the number gives, so that the manifest can reproduce the
// text: "0" passes, "007" and "+7" do not. Ten digits hold the largest value, 4294967295, and
// cannot overflow n; 4294967296 passes the loop and fails the range test. On failure value is left
// as it was.
bool ParseCanonicalNumber(const std::string& text, uint32_t& value) {
    if (text.empty() || text.size() > 10 || (text[0] == '0' && text.size() > 1)) return false;
    uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    if (n > 0xFFFFFFFFu) return false;
    value = static_cast<uint32_t>(n);
    return true;
}

// On false the record may be partly filled, so the caller drops it.
bool ParseRecord(const std::string& line, BackupRecordEntry& record) {
    std::vector<std::string> fields = SplitAtByte(line, '\t');
    if (fields.size() != CORVEL_BACKUP_FIELDS) return false;
    record.backupPath = fields[0];
    record.targetPath = fields[1];
    return ParseCanonicalNumber(fields[2], record.fileVersionMS) && ParseCanonicalNumber(fields[3], record.fileVersionLS) &&
           ParseCanonicalNumber(fields[4], record.writeTimeHigh) && ParseCanonicalNumber(fields[5], record.writeTimeLow);
}

// The binary registry tree into the roots' entries; false with the problem and where it is.
bool ReadTree(const std::string& tree, RegistryRootEntries (&roots)[CORVEL_ROOT_COUNT], std::string& problem) {
    corvel_tree_walk walk;
    corvel_tree_begin(&walk, reinterpret_cast<const unsigned char*>(tree.data()), tree.size());
    std::vector<RegistryKeyEntry*> keys;  // the key at each depth from 1, while it is read
    corvel_tree_item item;
    for (;;) {
        switch (corvel_tree_next(&walk, &item)) {
        case CORVEL_TREE_ROOT:
            break;
        case CORVEL_TREE_VALUE: {
            RegistryValueEntry value{std::string(reinterpret_cast<const char*>(item.name), item.name_length), item.flag};
            (item.depth ? keys[item.depth - 1]->values : roots[item.root].values).push_back(value);
            break;
        }
        case CORVEL_TREE_KEY: {
            std::vector<RegistryKeyEntry>& siblings =
                item.depth > 1 ? keys[item.depth - 2]->subkeys : roots[item.root].subkeys;
            const std::string name(reinterpret_cast<const char*>(item.name), item.name_length);
            siblings.push_back(RegistryKeyEntry{item.flag, name, {}, {}});
            keys.resize(item.depth - 1);
            keys.push_back(&siblings.back());
            break;
        }
        case CORVEL_TREE_KEY_END:
            keys.resize(item.depth - 1);
            break;
        case CORVEL_TREE_DONE:
            if (item.offset == tree.size()) return true;
            problem = std::to_string(tree.size() - item.offset) + " bytes after the fourth root tree";
            return false;
        case CORVEL_TREE_BROKEN: {
            size_t at = item.offset;
            switch (item.problem) {
            case CORVEL_TREE_NUMBER_CUT: problem = "a number cut short"; break;
            case CORVEL_TREE_NAME_CUT: problem = "a name without its NUL"; break;
            case CORVEL_TREE_TOO_MANY:
                problem = item.number == CORVEL_VALUE_COUNT ? "a value count larger than the bytes left"
                                                            : "a subkey count larger than the bytes left";
                at += 4;
                break;
            case CORVEL_TREE_EMPTY_NAME: problem = "an empty key name"; break;
            case CORVEL_TREE_TOO_DEEP:
                problem = "keys nested deeper than " + std::to_string(CORVEL_MAX_KEY_DEPTH) + " levels";
                break;
            }
            problem += " at offset " + std::to_string(at);
            return false;
        }
        }
    }
}

}  // namespace

void ReadManifestFromFile(const std::string& fileBytes, unsigned codePage, ManifestFromFile& out) {
    const std::string kCorrupt = std::string(": the uninstaller reports \"") + CORVEL_MESSAGE_CORRUPT + "\"";
    ScriptContents contents;
    uint8_t layerBytes[4] = {};
    bool layersRead = false;
    auto finish = [&]() { out.json = ManifestJson(contents, codePage, layersRead ? layerBytes : nullptr); };

    size_t size = fileBytes.size();
    if (size < CORVEL_OFFSET_BYTES) {
        out.errors.push_back("the file holds " + std::to_string(size) + " bytes, too few for the payload offset");
        return finish();
    }
    const uint8_t* tail = reinterpret_cast<const uint8_t*>(fileBytes.data()) + size - 4;
    uint32_t offset = uint32_t(tail[0]) | (uint32_t(tail[1]) << 8) | (uint32_t(tail[2]) << 16) | (uint32_t(tail[3]) << 24);
    if (offset > size - 4) {
        out.errors.push_back("the payload offset " + std::to_string(offset) +
                             " lies past the payload's end: the uninstaller reports \"" CORVEL_MESSAGE_OUT_OF_MEMORY "\"");
        return finish();
    }
    ByteString layer;
    SetBytes(layer, fileBytes.substr(offset, size - 4 - offset));
    for (int k = 0; k < 2; ++k) {
        const char* name = k == 0 ? "outer layer" : "inner layer";
        uint32_t n = layer.Length();
        if (n < CORVEL_LAYER_TRAILER_BYTES) {
            out.errors.push_back(std::string(name) + " is shorter than its trailer" + kCorrupt);
            return finish();
        }
        // Inner bytes first in the manifest, as on the command line.
        layerBytes[k == 0 ? 2 : 0] = layer.CharAt(n - 10);
        layerBytes[k == 0 ? 3 : 1] = layer.CharAt(n - 9);
        if (!UnscrambleLayer(layer)) {
            out.errors.push_back(std::string(name) + "'s check bytes differ from its lane sums" + kCorrupt);
            return finish();
        }
    }
    layersRead = true;
    const std::string script = ToStd(layer);

    const unsigned char* scriptBytes = reinterpret_cast<const unsigned char*>(script.data());
    corvel_script_layout layout;
    const corvel_layout_result found = corvel_read_layout(scriptBytes, script.size(), &layout);
    std::string* const fields[3] = {&contents.productName, &contents.preUninstallCode, &contents.preUninstallProgram};
    for (unsigned i = 0; i < 3; ++i) {
        size_t start, end;
        corvel_header_field(scriptBytes, layout.line_end, i, &start, &end);
        fields[i]->assign(script, start, end - start);
    }
    if (found != CORVEL_LAYOUT_OK) {
        out.errors.push_back("the five section headers do not stand once each in their order" + kCorrupt);
        return finish();
    }
    contents.sharedFiles = SectionLines(script, layout, 0);
    contents.files = SectionLines(script, layout, 2);
    contents.directories = SectionLines(script, layout, 3);
    std::vector<std::string> records = SectionLines(script, layout, 1);
    for (size_t i = 0; i < records.size(); ++i) {
        BackupRecordEntry record{};
        if (ParseRecord(records[i], record))
            contents.backups.push_back(record);
        else
            out.errors.push_back("backups[" + std::to_string(i) + "]: " + QuoteAnsi(records[i], codePage) +
                                 " is no record of two paths and four plain numbers, which no manifest writes");
    }
    std::string problem;
    RegistryRootEntries roots[CORVEL_ROOT_COUNT];
    if (!ReadTree(script.substr(layout.body_start[4]), roots, problem)) {
        out.errors.push_back("registry tree: " + problem + kCorrupt);
        return finish();
    }
    for (unsigned r = 0; r < CORVEL_ROOT_COUNT; ++r) contents.roots[r] = roots[r];
    finish();
    if (!out.errors.empty()) return;

    // What the manifest reader and the writer make of the printed manifest must be the script.
    Manifest manifest;
    std::vector<Diagnostic> diagnostics;
    if (!ReadManifest(out.json, codePage, manifest, diagnostics)) {
        for (const Diagnostic& d : diagnostics)
            if (d.error) out.errors.push_back((d.field.empty() ? "" : d.field + ": ") + d.message);
        return;
    }
    // The script as write makes it: through the installer's writer, which drops entries listed twice.
    corvel_info* info = nullptr;
    std::string refusal, again;
    const corvel_result built = BuildWriterInfo(manifest.contents, &info, refusal, codePage);
    if (built != CORVEL_OK) {
        out.errors.push_back(refusal);
        return;
    }
    unsigned char* bytes = nullptr;
    size_t length = 0;
    if (corvel_info_compose(info, &bytes, &length) == CORVEL_OK && bytes)
        again.assign(reinterpret_cast<const char*>(bytes), length);
    corvel_free(bytes);
    corvel_info_free(info);
    if (again != script) {
        size_t at = 0;
        while (at < again.size() && at < script.size() && again[at] == script[at]) ++at;
        out.errors.push_back("the script differs from what any manifest writes from byte " + std::to_string(at) +
                             " of " + std::to_string(script.size()) +
                             " on (a header field, line or key that a manifest spells otherwise)");
    }
}
