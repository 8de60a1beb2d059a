// The code page of a payload, as the stub it is written for reads it. A 32-bit stub reads the end
// user's ANSI code page (code_page.h). A 64-bit stub declares UTF-8 as its process code page,
// which Windows 10 1903 and later honour: its payload is UTF-8, always, since names written in an
// ANSI code page would stop matching after an upgrade past 1903, and a missing file counts as
// removed. Where the machine the writer runs on would run the stub in its ANSI code page (an
// older Windows), a name outside ASCII is refused; --codepage N forces code page N, with a
// warning that says what an upgrade does.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "tools/corvel_pack/placeholders.h"
#include "tools/writer/corvel_writer.h"

constexpr unsigned kUtf8CodePage = 65001;
// The payload of a 64-bit stub on a machine that would not run it in UTF-8: ASCII only.
constexpr unsigned kAsciiOnlyCodePage = 20127;

// Whether this machine runs a 64-bit stub in UTF-8: Windows 10 1903 (build 18362) or later, from
// RtlGetVersion (GetVersionExA tells a program without a manifest 6.2). Off Windows, yes: the
// rule then holds for the machine the product goes to. *version gets "10.0.19045" or "" off Windows.
bool MachineRunsStubsInUtf8(std::string* version);

// True when the file at path is a PE32+ x64 program (read far enough to tell).
bool IsStub64Bit(const std::string& path);

struct StubCodePage {
    bool stub64 = false;
    unsigned codePage = 0;  // what the manifest is read in: 0 leaves the choice as before
    bool forced = false;    // --codepage given for a 64-bit stub
    std::string machineVersion;
};

// The code page for a payload on the stub at stubPath, given --codepage (0 when not given).
StubCodePage ChooseStubCodePage(const std::string& stubPath, unsigned askedCodePage);

// For a 64-bit stub: the built-in names the 64-bit stub's way, as text (systemText): the 64-bit
// Program Files and Common Files (from the registry's 64-bit view, also when this tool is
// 32-bit) and System32 as SYSDIR. The --define values are text already (argument_text.h), and a
// name defined on the command line stays its.
void PreparePlaceholdersFor64BitStub(PlaceholderValues& values);

// Utf8ToCodePage for a 64-bit stub's payload: UTF-8 as it is (a surrogate, and so a raw-byte
// escape, is no character of it), or with kAsciiOnlyCodePage ASCII alone.
bool Utf8ForStub64(const std::string& utf8, unsigned codePage, std::string& bytes, uint32_t* badCodePoint);

// The UTF-16 units of a UTF-8 text: its length as Windows counts a 64-bit stub's path.
size_t Utf16Units(const std::string& utf8);

// The sentence for a character that the code page has no byte for.
std::string CodePageRefusal(uint32_t codePoint, unsigned codePage);

// The warnings that the stub and the written names call for, each only where it is true:
// a forced code page with names outside ASCII; a 64-bit stub that lists SysWOW64 or Wow6432Node;
// on 64-bit Windows a 32-bit stub that lists the 64-bit Program Files; a 32-bit corvel-pack.exe
// under WoW64 that writes ${SYSDIR} paths for a 64-bit stub.
// The names are read from script, or when that is empty from info composed.
std::vector<std::string> StubCodePageWarnings(const StubCodePage& choice, const std::string& manifestPath,
                                              const std::string& script, const corvel_info* info);

// inspect's line for the code page that the stub reads its payload in.
std::string StubCodePageLine(bool stub64);
