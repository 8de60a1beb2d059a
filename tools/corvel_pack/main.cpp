// corvel-pack: writes a product's uninstallation information onto a copy of the uninstaller, and
// shows what the uninstaller will make of such a file.
#include <stdio.h>

#include <new>
#include <string>

#include "corvel_version.h"
#include "tools/corvel_pack/command_line.h"
#include "tools/corvel_pack/commands.h"

namespace {

int Run(int argc, char** argv) {
    if (argc < 2) return Usage("expected a command: write, inspect or scan");
    std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") return Help();
    if (command == "--version") {
        printf("corvel-pack %s\n", CORVEL_VERSION_STRING);
        return kExitOk;
    }
    if (command == "write") return WriteCommand(argc - 2, argv + 2);
    if (command == "inspect") return InspectCommand(argc - 2, argv + 2);
    if (command == "scan") return ScanCommand(argc - 2, argv + 2);
    return Usage("unknown command " + command);
}

}  // namespace

// Memory that the system cannot give ends the command with a sentence, never with an abort.
int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        return FileError("out of memory");
    }
}
