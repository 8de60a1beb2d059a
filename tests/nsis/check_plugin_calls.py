#!/usr/bin/env python3
"""Checks what plugin_calls.exe logged against what each call must answer, and the uninstaller it
wrote (read back with corvel-pack inspect --json).

    check_plugin_calls.py TARGET LOG UNINSTALLER CORVEL_PACK

TARGET is x86-unicode, x86-ansi or amd64-unicode; the log says whether Windows was 64-bit.
"""
import json
import re
import subprocess
import sys

OK = (0, r"ok")
NO_RECORD = (1, r"^Corvel::\w+: Corvel::Begin has not been called in this installer, or it failed$")

# label: (error flag, pattern of the answer), for every target and Windows.
COMMON = {
    "before-begin": (1, r"^Corvel::AddFile: Corvel::Begin has not been called"),
    "begin": OK,
    "file": OK,
    "cr-lf": (1, r"^Corvel::AddFile: file .*contains CR LF"),
    "key-without-root": (1, r'^Corvel::AddKey: key "Software\\Corvel Plugin Calls": must begin with HKEY_'),
    "not-a-flag": (1, r'^Corvel::AddKey: "maybe" is no flag'),
    "shell-context": OK,
    "flag-conflict": (1, r'^Corvel::AddKey: key "HKCU\\Software\\Corvel Plugin Calls": listed before with delete flag 1'),
    "value": OK,
    "listed": (0, r"^1$"),
    "not-listed": (0, r"^0$"),
    "join": (0, r"^C:\\d\\sample\.exe$"),
    "backup": OK,
    "backup-of-nothing": (1, r'^Corvel::AddBackup: backup target ".*missing\.txt": cannot read the installed file'),
    "pre-uninstall": OK,
    "short-stack": (1, r"^Corvel::AddValue: expected a key, a value's name and a flag$"),
    "write": OK,
}
UNICODE = {
    "outside-code-page": (1, r'^Corvel::AddFile: file "C:\\corvel plugin\\日本\.txt": the character U\+65E5 is not one '
                             r"of code page 1252, in which the 32-bit uninstaller reads its names$"),
    # The sentence is longer than the installer's strings: cut at string_size - 1 characters.
    "long-sentence": (1, r"^Corvel::AddFile: file \"C:\\日{900,}"),
}
X86_ON_32_BIT_WINDOWS = {
    "begin-64": (1, r"^Corvel::Begin: the stub .*stub64\.exe\" is a 64-bit program, which this 32-bit Windows cannot run$"),
    "utf8": NO_RECORD, "view-key-64": NO_RECORD, "view-file-64": NO_RECORD, "view-key-64-set": NO_RECORD,
    "view-file-64-set": NO_RECORD, "sysnative": NO_RECORD,
}
X86_ON_64_BIT_WINDOWS = {
    "begin-64": OK,
    "utf8": OK,
    "view-key-64": (1, r"the installer writes the registry's 32-bit view and the 64-bit uninstaller stub would look in "
                       r"the 64-bit view; SetRegView 64 before recording it$"),
    "view-file-64": (1, r"system32\\corvel-plugin-calls\.dll\": the installer sees the 32-bit system directory here and "
                        r"the 64-bit uninstaller stub the 64-bit one; \$\{DisableX64FSRedirection\} before recording it$"),
    "view-key-64-set": OK,
    "view-file-64-set": OK,
    "sysnative": (1, r"Sysnative is a name that only 32-bit programs see"),
}
AMD64 = {
    "view-key": (1, r"the installer writes the registry's 64-bit view and the 32-bit uninstaller stub would look in the "
                    r"32-bit view; SetRegView 32 before recording it$"),
    "view-key-32": OK,
    "view-file": (1, r"the installer sees the 64-bit system directory here and the 32-bit uninstaller stub the 32-bit one"),
    "begin-64": OK, "utf8": OK, "view-key-64": OK, "view-file-64": OK,
}


def read_log(target, path):
    data = open(path, "rb").read()
    text = data.decode("utf-16") if target != "x86-ansi" else data.decode("cp1252")
    entries, label = {}, None
    for line in text.split("\r\n")[:-1]:
        start = re.match(r"^([a-z0-9-]+)\|([01])\|", line)
        if start:
            label = start.group(1)
            entries[label] = (int(start.group(2)), line[start.end():])
        elif label:  # an answer that holds CR LF itself
            entries[label] = (entries[label][0], entries[label][1] + "\r\n" + line)
    return entries


def main(target, log, uninstaller, pack):
    got = read_log(target, log)
    want = dict(COMMON)
    if target != "x86-ansi":
        want.update(UNICODE)
    if target == "amd64-unicode":
        want.update(AMD64)
    elif got.get("windows", (0, ""))[1] == "64":
        want.update(X86_ON_64_BIT_WINDOWS)
    else:
        want.update(X86_ON_32_BIT_WINDOWS)
    # Before Windows 10 1903 a 64-bit stub reads nothing but ASCII: the name is refused.
    if "utf8" in want and want["utf8"] == OK and int(got.get("build", (0, "0"))[1] or 0) < 18362:
        want["utf8"] = (1, r'^Corvel::AddFile: file "C:\\corvel plugin\\日本\.txt": the character U\+65E5 is not ASCII; the '
                           r"64-bit uninstaller reads other characters \(in UTF-8\) only from Windows 10 1903 on, and this "
                           r"Windows is older$")
    if target == "x86-ansi":
        for label in ("utf8",):
            want.pop(label, None)
    faults = []
    for label, (flag, pattern) in sorted(want.items()):
        if label not in got:
            faults.append("%s: not logged" % label)
            continue
        if got[label][0] != flag or not re.search(pattern, got[label][1], re.S):
            faults.append("%s: got error flag %d and %r; want %d and /%s/" % (label, got[label][0], got[label][1], flag, pattern))
    if "long-sentence" in want and "long-sentence" in got and len(got["long-sentence"][1]) != 1023:
        faults.append("long-sentence: %d characters, not the 1023 of an NSIS string" % len(got["long-sentence"][1]))

    # What Write wrote: the one file and the user's key with its value, in code page 1252.
    inspected = json.loads(subprocess.run([pack, "inspect", "--json", uninstaller], check=True,
                                          capture_output=True, text=True).stdout)
    if inspected["files"] != ["C:\\corvel plugin\\Sämple.txt"]:
        faults.append("the uninstaller's files: %r" % inspected["files"])
    keys = {entry["key"]: entry for entry in inspected["registry"]}
    user_key = keys.get("HKEY_CURRENT_USER\\Software\\Corvel Plugin Calls")
    if not user_key or user_key["delete"] is not True or user_key.get("values") != ["Volume"]:
        faults.append("the uninstaller's registry: %r" % inspected["registry"])
    backups = inspected["backups"]
    if len(backups) != 1 or backups[0]["backupPath"] != "C:\\corvel plugin\\backup\\installed.txt" or \
            not backups[0]["targetPath"].endswith("\\installed.txt") or backups[0].get("writeTime", [0, 0]) == [0, 0]:
        faults.append("the uninstaller's backups: %r" % backups)
    if inspected["preUninstallProgram"] != "C:\\corvel plugin\\ask.exe" or inspected["preUninstallCode"] != "1":
        faults.append("the pre-uninstall program: %r %r" % (inspected["preUninstallCode"], inspected["preUninstallProgram"]))
    if target == "amd64-unicode" and "HKEY_LOCAL_MACHINE\\Software\\Corvel Plugin Calls" not in keys:
        faults.append("the key recorded after SetRegView 32 is missing: %r" % inspected["registry"])
    for fault in faults:
        print(fault)
    if not faults:
        print("%s: %d calls answered as they must; the uninstaller lists what was recorded" % (target, len(want)))
    return 1 if faults else 0


if __name__ == "__main__":
    if len(sys.argv) != 5:
        print(__doc__.strip(), file=sys.stderr)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
