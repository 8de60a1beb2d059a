#include "info/format.h"
#include "info/payload.h"

namespace {

// The bytes of line from start up to the next NUL or the end; start past the end gives "".
// Returns the position after that NUL (past the end when there was none).
uint32_t TakeField(const ByteString& line, uint32_t start, ByteString& field) {
    field.Assign("");
    if (start >= line.Length()) return line.Length() + 1;
    uint32_t nul = line.FindChar(0, start);
    uint32_t end = nul == ByteString::kNotFound ? line.Length() : nul;
    if (end > start) field.Append(reinterpret_cast<const char*>(line.Bytes() + start), end - start);
    return end + 1;
}

}  // namespace

void ReadHeaderLine(const ByteString& uninstallInfo, HeaderLine& header) {
    int32_t position = 0;
    if (uninstallInfo.Length() == 0)
        header.line.Assign("");
    else
        uninstallInfo.ReadLine(&position, header.line, true);

    uint32_t next = TakeField(header.line, 0, header.productName);
    next = TakeField(header.line, next, header.preUninstallCode);
    const ByteString& code = header.preUninstallCode;
    bool codeNamesProgram = code.Length() != 0 && !code.Equals(CORVEL_CODE_NO_PROGRAM_1, true) &&
                            !code.Equals(CORVEL_CODE_NO_PROGRAM_2, true);
    header.preUninstallProgram.Assign("");
    if (codeNamesProgram) TakeField(header.line, next, header.preUninstallProgram);
    header.namesProgram = codeNamesProgram && header.preUninstallProgram.Length() != 0;
}
