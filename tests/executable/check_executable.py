#!/usr/bin/env python3
"""Checks the built uninstaller against what every Windows it runs on needs.

    check_executable.py EXE ALLOWED_IMPORTS [--max-bytes N] [--amd64] [--objdump OBJDUMP [--map MAP]]

Reads EXE's PE headers and import table and fails (exit 1, one line per fault) when:
- it is not a PE32 i386 GUI program for subsystem version 4.0 (with --amd64: a PE32+ AMD64 GUI
  program for subsystem version 5.2 with HIGHENTROPYVA), or it lost its relocations, DYNAMICBASE
  or NXCOMPAT;
- it imports from a DLL other than KERNEL32, USER32, GDI32 and ADVAPI32, imports by ordinal, or
  imports a function that ALLOWED_IMPORTS does not list for that DLL;
- a DLL or function that ALLOWED_IMPORTS says is loaded at run time is not named in the file
  (the table would then describe a program that no longer exists), or the file names a DLL that
  the table does not list;
- with --max-bytes, the file is larger than N bytes;
- with --objdump, its code holds an instruction that the 80386 lacks: the 486's, the Pentium's,
  the Pentium Pro's, MMX or anything newer, or a CPUID in a routine that does not first see
  whether the processor has it (by changing EFLAGS.ID). MAP, the linker's map of EXE, tells code
  from the data that shares its section and names the routines: those in the section .text$mmx
  run only once the processor is found to have MMX, and may use it.
"""
import bisect
import re
import struct
import subprocess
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


# Instructions newer than the 80386, by the processor that brought them (AT&T mnemonics as
# objdump prints them, size suffixes and condition codes included).
NEWER_INSTRUCTIONS = [
    (re.compile(r"bswap|cmpxchg[bwl]?|xadd[bwl]?"), "the 486"),
    (re.compile(r"rdtsc|cmpxchg8b"), "the Pentium"),
    (re.compile(r"cmov[a-z]+|fcmov[a-z]+|fu?comip?|rdpmc|nop[wl]"), "the Pentium Pro"),
    (re.compile(r"[lms]fence|prefetch\w*|clflush"), "a processor after the Pentium Pro"),
]
MMX_REGISTER = re.compile(r"%mm[0-7]")
NEWER_REGISTER = re.compile(r"%[xyz]mm[0-9]")
PREFIXES = {"lock", "rep", "repz", "repe", "repnz", "repne", "data16", "addr16", "cs", "ds", "es", "fs", "gs", "ss"}
RUN_TIME_MMX_SECTION = ".text$mmx"
EFLAGS_ID = "$0x200000"


def read_code_sections(map_path):
    """[(start, end, input section name, its first symbol or None)] of the code the linker
    placed, from its map."""
    text = open(map_path).read()
    at = text.find("Linker script and memory map")
    if at < 0:
        raise ValueError("%s: not a linker map" % map_path)
    ranges = []
    pattern = re.compile(r"^ (\.text\S*)[ \t]*(?:\n[ \t]+|[ \t]+)0x([0-9a-f]+)[ \t]+0x([0-9a-f]+)[ \t]+\S[^\n]*"
                         r"(?:\n[ \t]+0x[0-9a-f]+[ \t]+(\S[^\n]*))?", re.M)
    for m in pattern.finditer(text, at):
        start, size = int(m.group(2), 16), int(m.group(3), 16)
        if size:
            ranges.append((start, start + size, m.group(1), m.group(4)))
    ranges.sort()
    return ranges


def disassembly(objdump, exe):
    """(address, mnemonic, operands) of every instruction in the executable sections."""
    out = subprocess.run([objdump, "-d", "--no-show-raw-insn", exe], check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        m = re.match(r"\s+([0-9a-f]+):\t(.*)$", line)
        if not m:
            continue
        words = m.group(2).split(None, 1)
        while len(words) > 1 and words[0] in PREFIXES:
            words = words[1].split(None, 1)
        if words:
            yield int(m.group(1), 16), words[0], words[1] if len(words) > 1 else ""


def newer_than_386(mnemonic, operands):
    """The processor that brought the instruction, or None for one the 80386 has."""
    for pattern, processor in NEWER_INSTRUCTIONS:
        if pattern.fullmatch(mnemonic):
            return processor
    if mnemonic == "emms" or MMX_REGISTER.search(operands):
        return "MMX"
    if NEWER_REGISTER.search(operands):
        return "a processor after the Pentium Pro"
    return None


def instruction_faults(exe, objdump, map_path):
    code = read_code_sections(map_path) if map_path else None
    starts = [c[0] for c in code] if code else []
    found = {}  # (instruction, processor, routine) -> first address, in the order met
    probed = set()  # routines that changed EFLAGS.ID
    checked = 0
    for address, mnemonic, operands in disassembly(objdump, exe):
        section, routine = ".text", ".text"
        if code is not None:
            i = bisect.bisect_right(starts, address) - 1
            if i < 0 or address >= code[i][1]:
                continue  # data placed in the code's section: the constructor lists
            section = code[i][2]
            routine = code[i][3] or section
        checked += 1
        if EFLAGS_ID in operands:
            probed.add(routine)
        if mnemonic == "cpuid" and routine not in probed:
            found.setdefault(("cpuid", "a routine that has not seen EFLAGS.ID change", routine), address)
            continue
        processor = newer_than_386(mnemonic, operands)
        if processor is None or (processor == "MMX" and section == RUN_TIME_MMX_SECTION):
            continue
        found.setdefault((mnemonic, processor, routine), address)
    if not checked:
        return ["the map %s places none of the file's instructions in code" % map_path]
    return ["holds %s (%s) at %#x in %s" % (mnemonic, processor, address, routine)
            for (mnemonic, processor, routine), address in found.items()]


def take_option(argv, name):
    if name not in argv:
        return None
    i = argv.index(name)
    value = argv[i + 1]
    del argv[i:i + 2]
    return value


def main(argv):
    max_bytes = take_option(argv, "--max-bytes")
    objdump = take_option(argv, "--objdump")
    map_path = take_option(argv, "--map")
    amd64 = "--amd64" in argv
    if amd64:
        argv.remove("--amd64")
    if len(argv) != 3 or (map_path and not objdump):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    problems = faults(argv[1], argv[2], int(max_bytes) if max_bytes else None, amd64)
    if objdump:
        problems += instruction_faults(argv[1], objdump, map_path)
    for p in problems:
        print("%s: %s" % (argv[1], p))
    if not problems:
        form = "PE32+ GUI 5.2, relocations, DYNAMICBASE, HIGHENTROPYVA" if amd64 else "PE32 GUI 4.0, relocations, DYNAMICBASE"
        print("%s: %s, NXCOMPAT; every import allowed%s"
              % (argv[1], form, "; nothing newer than the 80386 outside its MMX routines" if objdump else ""))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
