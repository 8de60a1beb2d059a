#!/usr/bin/env python3
"""Reads the amd64 example's uninstaller back with corvel-pack inspect --json: names in UTF-8,
for the 64-bit stub, with the product's directory in several scripts and the file in System32.

    check_inspect64.py CORVEL_PACK UNINSTALLER
"""
import json
import subprocess
import sys

SCRIPTS = " 中文 Кир Ελ 🌲"


def main(pack, uninstaller):
    inspected = json.loads(subprocess.run([pack, "inspect", "--json", uninstaller], check=True,
                                          capture_output=True, text=True).stdout)
    faults = []
    if inspected["codePage"] != 65001:
        faults.append("code page %r, not UTF-8" % inspected["codePage"])
    files = inspected["files"]
    apps = {f[:-len("\\sample.exe")] for f in files if f.endswith("\\sample.exe")}
    app = apps.pop() if len(apps) == 1 else None
    if not app or not app.endswith("\\Corvel NSIS Sample" + SCRIPTS):
        faults.append("the product's directory, in UTF-8: %r" % files)
    elif inspected["directories"] != [app + "\\data\\levels", app + "\\data", app,
                                      "C:\\Program Files\\Common Files\\Corvel NSIS"]:
        faults.append("the directories: %r" % inspected["directories"])
    if "c:\\windows\\system32\\sample-ctl.dll" not in [f.lower() for f in files]:
        faults.append("the file in System32: %r" % files)
    keys = {entry["key"]: entry for entry in inspected["registry"]}
    product_key = keys.get("HKEY_LOCAL_MACHINE\\Software\\Corvel NSIS Sample")
    if not product_key or product_key.get("values") != ["InstallDir"]:
        faults.append("the product's key in the 64-bit view: %r" % sorted(keys))
    # Nothing of the 32-bit views: the 64-bit stub would look for it under these names.
    everything = json.dumps(inspected, ensure_ascii=False).lower()
    for name in ("wow6432node", "syswow64"):
        if name in everything:
            faults.append("%s listed" % name)
    for fault in faults:
        print(fault)
    if not faults:
        print("the 64-bit stub's uninstaller: %d files, %d directories, %d keys, in UTF-8" %
              (len(files), len(inspected["directories"]), len(keys)))
    return 1 if faults else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
