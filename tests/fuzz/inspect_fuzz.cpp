// inspect on any bytes, as files that people download are: the readable report, the manifest
// form and the stub check. The first byte chooses the code page and whether the rest is a whole
// file or a script that is first wrapped into a valid payload, so that the script's readers are
// reached too. When the manifest form reports no error, the manifest it printed must write the
// same script again.
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "tools/writer/payload_writer.h"
#include "tools/corvel_pack/inspect_json.h"
#include "tools/corvel_pack/manifest.h"
#include "tools/corvel_pack/script_report.h"
#include "tools/corvel_pack/stub_check.h"

namespace {

const unsigned kCodePages[] = {1252, 932, 936, 949, 950, 874, 1250, 1251, 1253, 1254, 1255, 1256, 1257, 1258};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    unsigned codePage = kCodePages[(data[0] & 0x7F) % (sizeof kCodePages / sizeof kCodePages[0])];
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string file = data[0] & 0x80 ? rest : AttachPayload("MZ stub", WrapPayload(rest, 3, 5, 7, 11));
    std::string script = data[0] & 0x80 ? std::string() : rest;

    ScriptReport report;
    report.codePage = codePage;
    DescribeUninstaller(file, report);

    StubCheck stub;
    CheckStub(file, stub);

    ManifestFromFile printed;
    ReadManifestFromFile(file, codePage, printed);
    if (printed.errors.empty() && !(data[0] & 0x80)) {
        Manifest manifest;
        std::vector<Diagnostic> diagnostics;
        if (!ReadManifest(printed.json, codePage, manifest, diagnostics)) abort();
        if (ComposeScript(manifest.contents) != script) abort();
    }
    return 0;
}
