#include "tools/corvel_pack/command_line.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include "tools/corvel_pack/code_page.h"

namespace {

const char kHelp[] =
    "usage: corvel-pack write --uninstaller EXE (--manifest JSON | --script FILE) --output FILE\n"
    "                         [--define NAME=VALUE]... [--merge EXISTING] [--codepage N] [--werror]\n"
    "                         [--inner-step N] [--inner-base N] [--outer-step N] [--outer-base N]\n"
    "                         [--signature auto|attribute|table|drop]\n"
    "       corvel-pack inspect [--json] [--codepage N] FILE\n"
    "       corvel-pack scan DIR --root PATH\n"
    "       corvel-pack --version | --help\n"
    "\n"
    "write    Composes the uninstallation information from the manifest (or takes an already\n"
    "         composed script as it stands), wraps it in the two scramble layers and writes\n"
    "         EXE, the payload and the payload's offset to FILE. FILE is written whole or not at\n"
    "         all, and never when it is one of the inputs or exists and is no regular file. An\n"
    "         EXE that already carries a payload has it replaced. Each step and base byte (0-255,\n"
    "         decimal or 0x hex) that neither the command line nor the manifest gives is drawn\n"
    "         from the system's random source. Mistakes and warnings go to stderr as\n"
    "         FILE:LINE:COLUMN; --werror makes a warning stop the write.\n"
    "         ${NAME} in the manifest's paths, program and key paths takes the value of\n"
    "         --define NAME=VALUE (on Windows also WINDIR, SYSDIR, PROGRAMFILES, COMMONFILES,\n"
    "         STARTMENU, PROGRAMS, DESKTOP, APPDATA and their COMMON_ forms); $$ is one $.\n"
    "         --merge EXISTING: the information also covers what the product uninstaller\n"
    "         EXISTING lists (its entries first; each list's union, ignoring letter case).\n"
    "         A payload that EXE already carries is replaced. A signed EXE stays signed: the\n"
    "         payload goes inside its certificate table, --signature attribute (inside the\n"
    "         signature, which also passes the stricter padding check) or table (after the\n"
    "         signature); auto, the default, takes attribute where the signature allows it,\n"
    "         else table; drop removes the signature. stderr says which form was used.\n"
    "inspect  Prints what kind of program the file is, whether it is signed and where the\n"
    "         payload sits, the payload offset, both layers, the header line, every list line by line,\n"
    "         the registry tree with its flags, and warnings about what will not work as\n"
    "         intended. --json prints instead the manifest that writes the same file.\n"
    "scan     Prints the \"files\" and \"directories\" of a manifest for a staged install tree,\n"
    "         directories deepest first, each mapped from DIR to PATH.\n"
    "--codepage N  the end user's ANSI code page for names: 874, 932, 936, 949, 950, 1250-1258\n"
    "         (default 1252 on the host, the system's own in the Windows build).\n"
    "\n"
    "Exit codes: 0 done; 1 inspect: the uninstaller would refuse the information, or no manifest\n"
    "writes it; 2 bad command line, manifest, stub or output; 3 a file cannot be read or written.\n"
    "The manifest's fields and the uninstaller's limits: docs/authoring.md.\n";

}  // namespace

bool ParseByte(const char* text, uint8_t& value) {
    char* end = nullptr;
    errno = 0;
    unsigned long number = strtoul(text, &end, 0);
    if (errno || end == text || *end || number > 255 || text[0] == '-') return false;
    value = static_cast<uint8_t>(number);
    return true;
}

int Usage(const std::string& message) {
    fprintf(stderr, "corvel-pack: %s\n(corvel-pack --help shows the usage)\n", message.c_str());
    return kExitUsage;
}

int Help() {
    fputs(kHelp, stdout);
    return kExitOk;
}

bool IsLongOption(const std::string& argument) {
    return argument.size() > 1 && argument[0] == '-' && argument[1] == '-';
}

int FileError(const std::string& message) {
    fprintf(stderr, "corvel-pack: %s\n", message.c_str());
    return kExitFile;
}

bool ParseCodePage(const char* text, unsigned& codePage) {
    char* end = nullptr;
    unsigned long number = strtoul(text, &end, 10);
    if (end == text || *end || number > 0xFFFF || !IsSupportedCodePage(static_cast<unsigned>(number))) return false;
    codePage = static_cast<unsigned>(number);
    return true;
}

