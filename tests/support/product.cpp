#include "tests/support/product.h"

#include "tests/support/sandbox.h"

namespace corvel_test {

const std::string& BuiltUninstallerBytes() {
    static const std::string bytes = ReadFileOrEmpty(WinePathOfUnix(CORVEL_UNINSTALLER_UNIX_PATH));
    return bytes;
}

bool WriteUninstallerWithTail(const std::string& path, const std::string& tail) {
    const std::string& executable = BuiltUninstallerBytes();
    return !executable.empty() && WriteFileBytes(path, executable + tail);
}

bool WriteUninstallerWithPayload(const std::string& path, const std::string& payload) {
    const std::string& executable = BuiltUninstallerBytes();
    return !executable.empty() && WriteFileBytes(path, AttachPayload(executable, payload));
}

bool WriteUninstallerWithScript(const std::string& path, const std::string& script, const LayerKeys& keys) {
    return WriteUninstallerWithPayload(
        path, WrapPayload(script, keys.innerStep, keys.innerBase, keys.outerStep, keys.outerBase));
}

bool WriteProductUninstaller(const std::string& path, const ScriptContents& contents, const LayerKeys& keys) {
    return WriteUninstallerWithScript(path, ComposeScript(contents), keys);
}

ChildProcess RunUninstaller(const std::string& path, const std::string& arguments, const std::string& workingDirectory) {
    ChildProcess process;
    process.Start(path, arguments, workingDirectory);
    return process;
}

}  // namespace corvel_test
