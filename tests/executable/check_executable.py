#!/usr/bin/env python3
"""Checks the built uninstaller against what every Windows it runs on needs.

    check_executable.py EXE ALLOWED_IMPORTS [--max-bytes N] [--amd64]

Reads EXE's PE headers and import table and fails (exit 1, one line per fault) when:
- it is not a PE32 i386 GUI program for subsystem version 4.0 (with --amd64: a PE32+ AMD64 GUI
  program for subsystem version 5.2 with HIGHENTROPYVA), or it lost its relocations, DYNAMICBASE
  or NXCOMPAT;
- it imports from a DLL other than KERNEL32, USER32, GDI32 and ADVAPI32, imports by ordinal, or
  imports a function that ALLOWED_IMPORTS does not list for that DLL;
- a DLL or function that ALLOWED_IMPORTS says is loaded at run time is not named in the file
  (the table would then describe a program that no longer exists), or the file names a DLL that
  the table does not list;
- with --max-bytes, the file is larger than N bytes.
"""
import re
import struct
import sys

LINKED_DLLS = {"KERNEL32.DLL", "USER32.DLL", "GDI32.DLL", "ADVAPI32.DLL"}

IMAGE_FILE_MACHINE_I386 = 0x14C
IMAGE_FILE_MACHINE_AMD64 = 0x8664
IMAGE_FILE_RELOCS_STRIPPED = 0x0001
PE32_MAGIC = 0x10B
PE32_PLUS_MAGIC = 0x20B
SUBSYSTEM_WINDOWS_GUI = 2
DLLCHAR_HIGH_ENTROPY_VA = 0x0020
DLLCHAR_DYNAMIC_BASE = 0x0040
DLLCHAR_NX_COMPAT = 0x0100
DIR_IMPORT, DIR_BASERELOC = 1, 5


class Image:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        (self.machine, sections, _, _, _, optional_size,
         self.characteristics) = struct.unpack_from("<HHIIIHH", data, pe + 4)
        opt = pe + 24
        self.magic = struct.unpack_from("<H", data, opt)[0]
        if self.magic not in (PE32_MAGIC, PE32_PLUS_MAGIC):
            return
        # PE32+ has a 64-bit image base and stack and heap sizes: its directories start 16 bytes
        # later, and its import thunks are 8 bytes wide.
        wide = self.magic == PE32_PLUS_MAGIC
        self.thunk_bytes = 8 if wide else 4
        self.subsystem_version = struct.unpack_from("<HH", data, opt + 48)
        self.subsystem, self.dll_characteristics = struct.unpack_from("<HH", data, opt + 68)
        count = struct.unpack_from("<I", data, opt + (108 if wide else 92))[0]
        self.directories = [struct.unpack_from("<II", data, opt + (112 if wide else 96) + 8 * i) for i in range(count)]
        self.sections = []
        table = opt + optional_size
        for i in range(sections):
            name, vsize, va, rawsize, raw = struct.unpack_from("<8sIIII", data, table + 40 * i)
            self.sections.append((name.rstrip(b"\0").decode(), va, max(vsize, rawsize), raw))

    def offset(self, rva):
        for _, va, size, raw in self.sections:
            if va <= rva < va + size:
                return rva - va + raw
        raise ValueError("RVA %#x lies in no section" % rva)

    def cstring(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")

    def imports(self):
        """(dll, function or None, ordinal or None) for every imported entry."""
        rva, size = self.directories[DIR_IMPORT] if len(self.directories) > DIR_IMPORT else (0, 0)
        result = []
        if not rva:
            return result
        at = self.offset(rva)
        while True:
            lookup, _, _, name, first = struct.unpack_from("<IIIII", self.data, at)
            if not (lookup or name or first):
                return result
            dll = self.cstring(name)
            thunk = self.offset(lookup or first)
            ordinal_flag = 1 << (8 * self.thunk_bytes - 1)
            while True:
                entry = int.from_bytes(self.data[thunk:thunk + self.thunk_bytes], "little")
                if not entry:
                    break
                if entry & ordinal_flag:
                    result.append((dll, None, entry & 0xFFFF))
                else:
                    result.append((dll, self.cstring((entry & 0x7FFFFFFF) + 2), None))
                thunk += self.thunk_bytes
            at += 20


def read_allowed(path):
    """{DLL upper: set of functions} for linked imports, and [(dll, function)] for run-time ones."""
    linked, runtime = {}, []
    with open(path) as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            fields = line.split()
            if len(fields) < 2 or fields[2:] not in ([], ["run-time"]):
                raise ValueError("%s:%d: expected 'DLL function [run-time]'" % (path, number))
            if fields[2:]:
                runtime.append((fields[0], fields[1]))
            else:
                linked.setdefault(fields[0].upper(), set()).add(fields[1])
    return linked, runtime


def faults(exe, allowed_path, max_bytes, amd64=False):
    data = open(exe, "rb").read()
    image = Image(data)
    found = []
    machine, magic, kind = IMAGE_FILE_MACHINE_I386, PE32_MAGIC, "PE32 i386"
    subsystem_version, flags = (4, 0), [(DLLCHAR_DYNAMIC_BASE, "DYNAMICBASE"), (DLLCHAR_NX_COMPAT, "NXCOMPAT")]
    if amd64:
        machine, magic, kind = IMAGE_FILE_MACHINE_AMD64, PE32_PLUS_MAGIC, "PE32+ AMD64"
        subsystem_version = (5, 2)
        flags.append((DLLCHAR_HIGH_ENTROPY_VA, "HIGHENTROPYVA"))
    if image.machine != machine or image.magic != magic:
        return ["not a %s image (machine %#x, magic %#x)" % (kind, image.machine, image.magic)]
    if image.subsystem != SUBSYSTEM_WINDOWS_GUI:
        found.append("subsystem %d, not the Windows GUI (2)" % image.subsystem)
    if image.subsystem_version != subsystem_version:
        found.append("subsystem version %d.%d, not %d.%d" % (image.subsystem_version + subsystem_version))
    if image.characteristics & IMAGE_FILE_RELOCS_STRIPPED or not image.directories[DIR_BASERELOC][1]:
        found.append("no base relocations")
    for flag, name in flags:
        if not image.dll_characteristics & flag:
            found.append("%s is not set" % name)
    if max_bytes is not None and len(data) > max_bytes:
        found.append("%d bytes, more than the %d allowed" % (len(data), max_bytes))

    linked, runtime = read_allowed(allowed_path)
    for dll, function, ordinal in image.imports():
        if dll.upper() not in LINKED_DLLS:
            found.append("imports %s from %s, a DLL it may not link to" % (function or "#%d" % ordinal, dll))
        elif ordinal is not None:
            found.append("imports ordinal %d from %s" % (ordinal, dll))
        elif function not in linked.get(dll.upper(), ()):
            found.append("imports %s from %s, which the table does not list" % (function, dll))

    named = set(m.lower() for m in re.findall(rb"[A-Za-z0-9_]+\.dll", data, re.I))
    runtime_dlls = set(dll.lower().encode() for dll, _ in runtime)
    for dll, function in runtime:
        if dll.lower().encode() not in named and dll != "*":
            found.append("the table says %s is loaded at run time, but the file never names it" % dll)
        if function.encode() + b"\0" not in data:
            found.append("the table says %s is taken by name at run time, but the file never names it" % function)
    imported_dlls = set(d.lower().encode() for d in LINKED_DLLS)
    for dll in sorted(named - runtime_dlls - imported_dlls):
        found.append("the file names %s, which the table does not list" % dll.decode())
    return found


def main(argv):
    max_bytes = None
    amd64 = "--amd64" in argv
    if amd64:
        argv.remove("--amd64")
    if "--max-bytes" in argv:
        i = argv.index("--max-bytes")
        max_bytes = int(argv[i + 1])
        del argv[i:i + 2]
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    problems = faults(argv[1], argv[2], max_bytes, amd64)
    for p in problems:
        print("%s: %s" % (argv[1], p))
    if not problems:
        form = "PE32+ GUI 5.2, relocations, DYNAMICBASE, HIGHENTROPYVA" if amd64 else "PE32 GUI 4.0, relocations, DYNAMICBASE"
        print("%s: %s, NXCOMPAT; every import allowed" % (argv[1], form))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
