// Any bytes as a payload: both layers removed as the loader does, then the header line (against a
// model of its fields) and the section layout check. Each layer is also held against a model of the writer: a layer passes
// exactly when rewrapping its content with its own step and base bytes gives it back, and the
// body is unscrambled whether it passes or not.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "info/payload.h"
#include "info/sections.h"
#include "tests/byte_text.h"

namespace {

std::string Wrap(const std::string& content, uint8_t step, uint8_t base) {
    std::string layer;
    uint8_t added = static_cast<uint8_t>(step + base);
    for (char c : content) {
        layer += static_cast<char>(static_cast<uint8_t>(c) + added);
        added = static_cast<uint8_t>(added + step);
    }
    layer += static_cast<char>(step);
    layer += static_cast<char>(base);
    uint8_t sums[8] = {0};
    for (size_t i = 0; i < layer.size(); ++i) sums[i % 8] = static_cast<uint8_t>(sums[i % 8] + layer[i]);
    layer.append(reinterpret_cast<const char*>(sums), 8);
    return layer;
}

bool UnscrambleAgainstModel(ByteString& layer) {
    const std::string stored = Bytes(layer);
    bool intact = UnscrambleLayer(layer);
    if (stored.size() < 10) {
        if (intact || Bytes(layer) != stored) abort();
        return false;
    }
    const std::string rewrapped = Wrap(Bytes(layer), stored[stored.size() - 10], stored[stored.size() - 9]);
    if (rewrapped.compare(0, stored.size() - 8, stored, 0, stored.size() - 8) != 0) abort();
    if (intact != (rewrapped == stored)) abort();
    return intact;
}

// Field k (0-based) of the line: the bytes after the k-th NUL up to the next, empty when the line
// has fewer NULs.
std::string ModelField(const std::string& line, int k) {
    size_t start = 0;
    for (int i = 0; i < k; ++i) {
        size_t nul = line.find('\0', start);
        if (nul == std::string::npos) return std::string();
        start = nul + 1;
    }
    return line.substr(start, line.find('\0', start) - start);
}

void ReadScript(const ByteString& script) {
    HeaderLine header;
    ReadHeaderLine(script, header);
    const std::string bytes = Bytes(script);
    const std::string line = bytes.substr(0, bytes.find("\r\n"));
    const std::string code = ModelField(line, 1);
    const bool codeNamesProgram = !code.empty() && code != "100" && code != "101";
    const std::string program = codeNamesProgram ? ModelField(line, 2) : std::string();
    if (Bytes(header.line) != line || Bytes(header.productName) != ModelField(line, 0) ||
        Bytes(header.preUninstallCode) != code || Bytes(header.preUninstallProgram) != program ||
        header.namesProgram != (codeNamesProgram && !program.empty()))
        abort();
    if (Bytes(script) != bytes) abort();
    uint32_t registryOffset = 0xDEADBEEF;
    if (HasSectionLayout(script, &registryOffset) && registryOffset > script.Length()) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    ByteString info;
    if (size) info.Append(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size));
    // The same bytes as a script, so that the readers are reached without intact layers too.
    ReadScript(info);
    ByteString bothAtOnce(info);
    bool intact = UnscramblePayload(bothAtOnce);
    if (UnscrambleAgainstModel(info) && UnscrambleAgainstModel(info)) {
        if (!intact || Bytes(bothAtOnce) != Bytes(info)) abort();
        ReadScript(info);
    } else if (intact) {
        abort();
    }
    return 0;
}
