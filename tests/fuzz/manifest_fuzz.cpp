// The manifest reader on any text. The first byte chooses the code page. A manifest that reads
// without error must come back unchanged from the manifest form that inspect --json prints of
// its contents: the same script, byte for byte.
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "tools/writer/payload_writer.h"
#include "tools/corvel_pack/manifest.h"
#include "tools/corvel_pack/manifest_json.h"

namespace {

const unsigned kCodePages[] = {1252, 932, 936, 949, 950, 874, 1250, 1251, 1253, 1254, 1255, 1256, 1257, 1258};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    unsigned codePage = kCodePages[data[0] % (sizeof kCodePages / sizeof kCodePages[0])];
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    Manifest manifest;
    std::vector<Diagnostic> diagnostics;
    if (!ReadManifest(text, codePage, manifest, diagnostics)) return 0;
    for (const Diagnostic& d : diagnostics) FormatDiagnostic("f", d);

    std::string script = ComposeScript(manifest.contents);
    Manifest again;
    std::vector<Diagnostic> againDiagnostics;
    if (!ReadManifest(ManifestJson(manifest.contents, manifest.codePage, nullptr), 0, again, againDiagnostics)) abort();
    if (ComposeScript(again.contents) != script) abort();
    return 0;
}
