#include "tools/corvel_pack/inspect_json.h"

#include <stdint.h>

#include "core/byte_string.h"
#include "info/format.h"
#include "info/payload.h"
#include "tools/writer/payload_writer.h"
#include "info/sections.h"
#include "tools/corvel_pack/ansi_text.h"
#include "tools/corvel_pack/info_builder.h"
#include "tools/corvel_pack/manifest.h"
#include "tools/corvel_pack/manifest_json.h"

namespace {

std::string ToStd(const ByteString& s) {
    return s.Length() ? std::string(reinterpret_cast<const char*>(s.Bytes()), s.Length()) : std::string();
}

void SetBytes(ByteString& s, const std::string& bytes) {
    s.Assign("");
    if (!bytes.empty()) s.Append(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// The lines of a list as the writer makes them: each ended by CR LF.
std::vector<std::string> SplitLines(const std::string& list) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find(CORVEL_LINE_END, start);
        if (end == std::string::npos) end = list.size();
        lines.push_back(list.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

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

bool ParseRecord(const std::string& line, BackupRecordEntry& record) {
    std::vector<std::string> fields = SplitAtByte(line, '\t');
    if (fields.size() != CORVEL_BACKUP_FIELDS) return false;
    record.backupPath = fields[0];
    record.targetPath = fields[1];
    return ParseCanonicalNumber(fields[2], record.fileVersionMS) && ParseCanonicalNumber(fields[3], record.fileVersionLS) &&
           ParseCanonicalNumber(fields[4], record.writeTimeHigh) && ParseCanonicalNumber(fields[5], record.writeTimeLow);
}

// The binary registry tree, every count checked against the bytes left.
class TreeParser {
public:
    explicit TreeParser(const std::string& bytes) : bytes_(bytes) {}

    bool Parse(RegistryRootEntries (&roots)[CORVEL_ROOT_COUNT], std::string& problem) {
        for (unsigned r = 0; r < CORVEL_ROOT_COUNT; ++r)
            if (!Tree(roots[r].values, roots[r].subkeys, 0)) {
                problem = problem_;
                return false;
            }
        if (position_ != bytes_.size()) {
            problem = std::to_string(bytes_.size() - position_) + " bytes after the fourth root tree";
            return false;
        }
        return true;
    }

private:
    bool Broken(const std::string& what) {
        problem_ = what + " at offset " + std::to_string(position_);
        return false;
    }
    bool Number(uint32_t& value) {
        if (bytes_.size() - position_ < 4) return Broken("a number cut short");
        const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes_.data()) + position_;
        value = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
        position_ += 4;
        return true;
    }
    bool Name(std::string& name) {
        size_t nul = bytes_.find('\0', position_);
        if (nul == std::string::npos) return Broken("a name without its NUL");
        name = bytes_.substr(position_, nul - position_);
        position_ = nul + 1;
        return true;
    }
    bool Tree(std::vector<RegistryValueEntry>& values, std::vector<RegistryKeyEntry>& subkeys, unsigned depth) {
        uint32_t count = 0;
        if (!Number(count)) return false;
        if (count > (bytes_.size() - position_) / 5) return Broken("a value count larger than the bytes left");
        for (uint32_t i = 0; i < count; ++i) {
            RegistryValueEntry value;
            if (!Name(value.name) || !Number(value.deleteFlag)) return false;
            values.push_back(value);
        }
        if (!Number(count)) return false;
        if (count > (bytes_.size() - position_) / 14) return Broken("a subkey count larger than the bytes left");
        if (count > 0 && depth >= CORVEL_MAX_KEY_DEPTH) return Broken("keys nested deeper than 512 levels");
        for (uint32_t i = 0; i < count; ++i) {
            RegistryKeyEntry key;
            if (!Number(key.deleteFlag) || !Name(key.name)) return false;
            if (!Tree(key.values, key.subkeys, depth + 1)) return false;
            subkeys.push_back(std::move(key));
        }
        return true;
    }

    const std::string& bytes_;
    size_t position_ = 0;
    std::string problem_;
};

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
                             " lies past the payload's end: the uninstaller reports \"Out of memory. Aborting.\"");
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

    HeaderLine header;
    ReadHeaderLine(layer, header);
    std::string line = ToStd(header.line);
    std::vector<std::string> fields = SplitAtByte(line, '\0');
    fields.resize(fields.size() < 3 ? 3 : fields.size());
    contents.productName = fields[0];
    contents.preUninstallCode = fields[1];
    contents.preUninstallProgram = fields[2];

    uint32_t registryOffset = 0;
    if (!HasSectionLayout(layer, &registryOffset)) {
        out.errors.push_back("the five section headers do not stand once each in their order" + kCorrupt);
        return finish();
    }
    ScriptSections sections;
    SplitSections(layer, sections);
    contents.sharedFiles = SplitLines(ToStd(sections.sharedList));
    contents.files = SplitLines(ToStd(sections.fileList));
    contents.directories = SplitLines(ToStd(sections.directoryList));
    std::vector<std::string> records = SplitLines(ToStd(sections.backupList));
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
    if (!TreeParser(ToStd(layer)).Parse(roots, problem)) {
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
