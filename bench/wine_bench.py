#!/usr/bin/env python3
"""Whole-run, start-up, memory and size figures of the uninstaller under Wine, beside the bare
platform calls (corvel-bench-limit) and an NSIS uninstaller of the same product.

How the figures are taken:
- Wall time: corvel-bench-timer runs inside the prefix and times each contender from
  CreateProcessA to the end of the process. Starting Wine from Linux (the loader script, finding
  the server) would add 20-45 ms with a spread of its own.
- CPU time: what the contender's process used plus what the prefix's wineserver used meanwhile
  (most of a file deletion's work happens in the server; the timer's own start, the same for
  every contender, is in it too). Wine starts every process with a
  double fork; this driver is the child subreaper of the bed, so the ended process comes back to
  it and wait4 gives its CPU time and its peak resident size (ru_maxrss). On a machine shared
  with builds both spread widely, and the load swings over seconds to minutes; the ratio goals
  are therefore judged on the median, over the turns, of the CPU ratio between the runs of one
  turn, which ran next to each other.
- Peak memory: that ru_maxrss, Wine's own DLLs included; the trivial program's figure is the
  floor that every GUI process pays under Wine.
The product is restored from a pristine tree and its registry entries re-imported before every
run; the contenders take turns in rotating order and each figure is a median over the runs.
"""
import argparse
import ctypes
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BED_SCRIPT = os.path.join(REPO, "tests", "wine", "bed.sh")
PRODUCT_DIR = "CorvelBench"
CONTENDERS = ("corvel", "limit", "nsis")
# Linux keeps the first 15 bytes of a process's name.
PROCESS_NAMES = {"corvel": "corvel-uninstall.exe", "corvel-log": "corvel-uninstall.exe", "limit": "corvel-bench-limit.exe", "nsis": "nsis-uninstall.exe",
                 "trivial": "corvel-bench-trivial.exe", "bare": "corvel-bench-limit.exe"}
STARTUP_PAYLOADS = (("10 KB", "su10k", 10 * 1024), ("1 MB", "su1m", 1024 * 1024), ("10 MB", "su10m", 10 * 1024 * 1024))
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "comctl32.dll", "ole32.dll",
               "version.dll", "shell32.dll", "msvcrt.dll"}
PR_SET_CHILD_SUBREAPER = 36


def log(*parts):
    print(*parts, file=sys.stderr, flush=True)


def comm(executable):
    return executable[:15]


class Bed:
    """A Wine prefix with a persistent server; C:\\bench holds the programs, C:\\CorvelBench the product."""

    def __init__(self, directory, arch="win32", version=""):
        self.directory, self.arch = directory, arch
        subprocess.run(["bash", BED_SCRIPT, "up", directory, arch] + ([version] if version else []), check=True)
        env_lines = subprocess.run(["bash", BED_SCRIPT, "env", directory, arch], check=True, capture_output=True,
                                   text=True).stdout.split()
        self.env = dict(os.environ)
        self.env.update(line.split("=", 1) for line in env_lines)
        self.drive_c = os.path.join(self.env["WINEPREFIX"], "drive_c")
        self.bench = os.path.join(self.drive_c, "bench")
        os.makedirs(self.bench, exist_ok=True)
        self.server = self.find_server()
        # From here on, every process that Wine starts in the bed ends as our child.
        if ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
            raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")
        self.reaped = []

    def find_server(self):
        wanted = ("WINEPREFIX=" + self.env["WINEPREFIX"]).encode()
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/comm" % pid) as f:
                    if not f.read().startswith("wineserver"):
                        continue
                with open("/proc/%s/environ" % pid, "rb") as f:
                    if wanted in f.read().split(b"\0"):
                        return int(pid)
            except OSError:
                pass
        raise RuntimeError("no wineserver for " + self.env["WINEPREFIX"])

    def server_cpu(self):
        with open("/proc/%d/stat" % self.server) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def down(self):
        subprocess.run(["bash", BED_SCRIPT, "down", self.directory, self.arch], check=False)

    def wine(self, *args, stdin=subprocess.DEVNULL, check=False):
        # Output goes to files: processes that Wine starts on the way inherit it and linger.
        with open(os.path.join(self.directory, "wine.log"), "ab") as out:
            result = subprocess.run(["wine", *args], env=self.env, stdin=stdin, stdout=out, stderr=out)
        if check and result.returncode != 0:
            raise RuntimeError("wine %s gave %d" % (" ".join(args), result.returncode))
        return result.returncode

    def popen(self, *args):
        out = open(os.path.join(self.directory, "wine.log"), "ab")
        return subprocess.Popen(["wine", *args], env=self.env, stdin=subprocess.PIPE, stdout=out, stderr=out)

    def unix(self, windows_path):
        assert windows_path[:3].upper() == "C:\\"
        return os.path.join(self.drive_c, *windows_path[3:].split("\\"))

    def time_jobs(self, jobs):
        """Runs the job lines with corvel-bench-timer; gives (label, microseconds or None, exit code)."""
        job_file, result_file = "C:\\bench\\jobs.txt", "C:\\bench\\results.txt"
        with open(self.unix(job_file), "w", newline="") as f:
            f.write("".join("\t".join(job) + "\r\n" for job in jobs))
        if os.path.exists(self.unix(result_file)):
            os.remove(self.unix(result_file))
        self.wine("C:\\bench\\corvel-bench-timer.exe", job_file, result_file, check=True)
        rows = []
        with open(self.unix(result_file)) as f:
            for line in f:
                label, micros, code = line.split()
                rows.append((label, float(micros) if micros[0].isdigit() else None, int(code)))
        return rows

    def reap(self, name, count, timeout=5.0):
        """CPU seconds and peak resident KiB of the next count ended processes called name."""
        found = [r for r in self.reaped if r[0] == name][:count]
        for r in found:
            self.reaped.remove(r)
        deadline = time.time() + timeout
        while len(found) < count and time.time() < deadline:
            try:
                child = os.waitid(os.P_ALL, 0, os.WEXITED | os.WNOHANG | os.WNOWAIT)
            except ChildProcessError:
                child = None
            if child is None:
                time.sleep(0.005)
                continue
            try:
                with open("/proc/%d/comm" % child.si_pid) as f:
                    child_name = f.read().strip()
            except OSError:
                child_name = "?"
            _, _, usage = os.wait4(child.si_pid, 0)
            record = (child_name, usage.ru_utime + usage.ru_stime, usage.ru_maxrss)
            if child_name == name:
                found.append(record)
            else:
                self.reaped.append(record)
                del self.reaped[:-50]
        return [(cpu, peak) for _, cpu, peak in found]


class Product:
    """One generated product of N files, installed into the bed on demand."""

    def __init__(self, bed, tools, work, files, nsis=True):
        self.bed, self.files = bed, files
        self.source = os.path.join(work, "n%d" % files)
        self.windows_dir = "C:\\bench\\n%d" % files
        subprocess.run([tools.generator, "product", str(files), self.source, tools.uninstaller], check=True)
        self.summary = read_summary(os.path.join(self.source, "summary.txt"))
        self.items = sum(self.summary[k] for k in ("files", "directories", "keys", "values"))
        target = bed.unix(self.windows_dir)
        shutil.rmtree(target, ignore_errors=True)
        os.makedirs(target)
        for name in ("corvel-uninstall.exe", "limit.ops", "locked.txt", "product.reg"):
            shutil.copy(os.path.join(self.source, name), target)
        self.nsis_bytes = None
        if nsis:
            subprocess.run(["makensis", "-V1", "nsis.nsi"], cwd=self.source, check=True, stdout=subprocess.DEVNULL)
            shutil.copy(os.path.join(self.source, "nsis-writer.exe"), target)
            bed.wine(self.windows_dir + "\\nsis-writer.exe", check=True)
            self.nsis_bytes = os.path.getsize(os.path.join(target, "nsis-uninstall.exe"))

    def command(self, contender):
        d = self.windows_dir
        return {
            "corvel": d + "\\corvel-uninstall.exe /SILENT /NOREMOVE",
            "corvel-log": d + "\\corvel-uninstall.exe /SILENT /NOREMOVE /LOG=C:\\bench\\run.log",
            "limit": "C:\\bench\\corvel-bench-limit.exe " + d + "\\limit.ops",
            # _?= keeps the NSIS uninstaller from copying itself to the temporary directory first.
            "nsis": d + "\\nsis-uninstall.exe /S _?=C:\\" + PRODUCT_DIR,
        }[contender]

    def restore(self):
        installed = os.path.join(self.bed.drive_c, PRODUCT_DIR)
        shutil.rmtree(installed, ignore_errors=True)
        subprocess.run(["cp", "-a", os.path.join(self.source, "tree", PRODUCT_DIR), self.bed.drive_c], check=True)
        self.bed.wine("regedit", "/s", self.windows_dir + "\\product.reg", check=True)

    def remaining(self):
        """Files and directories left of the product, and whether its registry key is left."""
        installed = os.path.join(self.bed.drive_c, PRODUCT_DIR)
        files = dirs = 0
        for _, dirnames, filenames in os.walk(installed):
            files += len(filenames)
            dirs += len(dirnames)
        if os.path.isdir(installed):
            dirs += 1
        key_left = self.bed.wine("reg", "query", "HKCU\\Software\\CorvelBench") == 0
        return files, dirs, key_left


class Locker:
    """Holds every tenth file of the product open without delete sharing while a contender runs."""

    def __init__(self, bed, product):
        self.ready = bed.unix("C:\\bench\\locker-ready.txt")
        if os.path.exists(self.ready):
            os.remove(self.ready)
        self.process = bed.popen("C:\\bench\\corvel-bench-locker.exe", product.windows_dir + "\\locked.txt",
                                 "C:\\bench\\locker-ready.txt")
        deadline = time.time() + 120
        while not os.path.exists(self.ready) or os.path.getsize(self.ready) == 0:
            if time.time() > deadline or self.process.poll() is not None:
                raise RuntimeError("the file locker did not get ready")
            time.sleep(0.05)
        with open(self.ready) as f:
            held, missing = f.read().split()
        if int(missing):
            raise RuntimeError("the file locker could not open %s files" % missing)

    def release(self):
        self.process.stdin.close()
        self.process.wait(timeout=60)


def read_summary(path):
    with open(path) as f:
        return {k: int(v) for k, v in (line.split() for line in f)}


class Tools:
    def __init__(self, host_build, win32_build, stub="corvel-uninstall.exe"):
        self.generator = os.path.join(host_build, "bench", "corvel-bench-product")
        self.uninstaller = os.path.join(win32_build, stub)
        self.programs = [os.path.join(win32_build, "bench", "corvel-bench-%s.exe" % n)
                         for n in ("timer", "limit", "locker", "trivial")]
        for path in [self.generator, self.uninstaller] + self.programs:
            if not os.path.exists(path):
                raise SystemExit("missing %s: build the host and win32 trees first (tools/bench.sh)" % path)
        self.steps = os.path.join(win32_build, "bench", "corvel-bench-steps.exe")
        # The same steps with the uninstaller's own memory routines instead of the C runtime's.
        self.steps_own = os.path.join(win32_build, "bench", "corvel-bench-steps-own.exe")


def run_once(bed, product, contender):
    """Wall microseconds, CPU seconds (process and server), peak KiB and exit code of one run."""
    before = bed.server_cpu()
    _, micros, code = bed.time_jobs([("run", contender, product.command(contender))])[0]
    server = bed.server_cpu() - before
    usage = bed.reap(comm(PROCESS_NAMES[contender]), 1)
    cpu, peak = usage[0] if usage else (None, None)
    return {"wall_us": micros, "cpu_s": None if cpu is None else cpu + server, "process_cpu_s": cpu,
            "server_cpu_s": server, "peak_kib": peak, "exit": code}


def corvel_ready(bed, tools, work):
    """A silent run of a 20-file product must end with 1 and leave nothing behind."""
    product = Product(bed, tools, work, 20)
    product.restore()
    run = run_once(bed, product, "corvel")
    files, dirs, key_left = product.remaining()
    ready = run["exit"] == 1 and files == 0 and dirs == 0 and not key_left
    log("uninstaller ready: %s (exit %d, %d files, %d directories left, key left: %s)" %
        (ready, run["exit"], files, dirs, key_left))
    return ready


def whole_runs(bed, product, contenders, repetitions, locked):
    """Every run of every contender, alternating, each on a freshly restored product."""
    runs = {c: [] for c in contenders}
    expected_files = product.summary["locked"] if locked else 0
    for rep in range(repetitions):
        shift = rep % len(contenders)
        for contender in contenders[shift:] + contenders[:shift]:
            product.restore()
            locker = Locker(bed, product) if locked else None
            run = run_once(bed, product, contender)
            if locker:
                locker.release()
            files, dirs, key_left = product.remaining()
            if run["wall_us"] is None or files != expected_files or key_left or (not locked and dirs):
                raise RuntimeError("%s on %d files%s: exit %d, left %d files, %d directories, key %s" %
                                   (contender, product.files, " (locked)" if locked else "", run["exit"], files, dirs,
                                    key_left))
            runs[contender].append(run)
            log("  %-6s N=%-6d%s run %d: %8.1f ms wall, %8.1f ms CPU" % (
                contender, product.files, " locked" if locked else "", rep + 1, run["wall_us"] / 1000,
                (run["cpu_s"] or 0) * 1000))
    return runs


# The whole run with its log against the same run without: a product of this many files.
LOG_FILES = 5000


def log_cost(bed, tools, work, repetitions):
    """Runs with and without /LOG, in turns, on one product; the log's cost is the paired CPU ratio."""
    product = Product(bed, tools, work, LOG_FILES)
    runs = whole_runs(bed, product, ["corvel", "corvel-log"], repetitions, False)
    lines = sum(1 for _ in open(bed.unix("C:\\bench\\run.log"), "rb"))
    return {"files": LOG_FILES, "repetitions": repetitions, "log_lines": lines, "runs": runs}


def median_of(runs, key):
    values = [r[key] for r in runs if r[key] is not None]
    return statistics.median(values) if values else None


def startup_runs(bed, tools, work, repetitions, ready):
    """Process start to the point just before the confirmation question.

    The uninstaller is run silently while the timer holds the product's single-instance mutex:
    it reads and unscrambles its payload, reads the header line, finds the mutex taken and ends
    with 0. That is start-up up to the question without the message box itself (whose cost is the
    same for every program) and without the 50 ms pause of a pre-uninstall program's wait. The
    yardsticks are the trivial GUI program built the same way, which ends at once, and the bare
    limit program, which imports no user32.
    """
    open(bed.unix("C:\\bench\\empty.ops"), "w").close()
    programs = [("trivial", "trivial", "C:\\bench\\corvel-bench-trivial.exe"),
                ("bare", "bare", "C:\\bench\\corvel-bench-limit.exe C:\\bench\\empty.ops")]
    for name, stem, size in STARTUP_PAYLOADS:
        out = os.path.join(work, stem)
        subprocess.run([tools.generator, "startup", str(size), out, tools.uninstaller], check=True)
        target = "C:\\bench\\%s.exe" % stem
        shutil.copy(os.path.join(out, "corvel-uninstall.exe"), bed.unix(target))
        PROCESS_NAMES[stem] = stem + ".exe"
        programs.append((name, stem, target + " /SILENT"))

    jobs = [("mutex", "kexo_Corvel Bench Startup_mutex")]
    for rep in range(repetitions):
        shift = rep % len(programs)
        jobs += [("run", stem, command) for _, stem, command in programs[shift:] + programs[:shift]]
    wall = {}
    for label, micros, code in bed.time_jobs(jobs):
        if micros is None or code != (1 if label == "bare" else 0):
            raise RuntimeError("start-up run %s: exit %d" % (label, code))
        wall.setdefault(label, []).append(micros)
    result = {}
    for name, stem, _ in programs:
        usage = bed.reap(comm(PROCESS_NAMES[stem]), repetitions)
        result[name] = {"wall_us": statistics.median(wall[stem]),
                        "cpu_s": statistics.median([cpu for cpu, _ in usage]) if usage else None,
                        "peak_kib": max(peak for _, peak in usage) if usage else None}

    if ready:
        # Cross-check with windows: until the confirmation box appears (then No) against the
        # trivial program's own box (then OK), found by polling EnumWindows.
        jobs = []
        for rep in range(max(3, repetitions // 2)):
            jobs.append(("window", "trivial", "Corvel Bench Trivial", "1", "C:\\bench\\corvel-bench-trivial.exe /BOX"))
            jobs += [("window", stem, "Corvel Uninstaller", "7", "C:\\bench\\%s.exe" % stem)
                     for _, stem, _ in STARTUP_PAYLOADS]
        samples = {}
        for label, micros, code in bed.time_jobs(jobs):
            if micros is not None and code == 0:
                samples.setdefault(label, []).append(micros)
        for name, stem, _ in programs:
            if stem in samples:
                result[name]["window_us"] = statistics.median(samples[stem])
    return result


def startup_steps(bed, tools, work):
    """Start-up's steps on the 10 MB payload, timed inside the process: (step, ms, ms with the
    uninstaller's own memory routines) triples."""
    if not os.path.exists(tools.steps):
        return []
    size = STARTUP_PAYLOADS[-1][2]
    columns = []
    for program in (tools.steps, tools.steps_own):
        if not os.path.exists(program):
            continue
        out = os.path.join(work, "steps")
        shutil.rmtree(out, ignore_errors=True)
        subprocess.run([tools.generator, "startup", str(size), out, program], check=True)
        shutil.copy(os.path.join(out, "corvel-uninstall.exe"), bed.unix("C:\\bench\\steps.exe"))
        bed.wine("C:\\bench\\steps.exe", "C:\\bench\\steps.txt", check=True)
        with open(bed.unix("C:\\bench\\steps.txt")) as f:
            columns.append([tuple(line.rstrip("\n").split("\t")) for line in f])
    own = dict(columns[1]) if len(columns) > 1 else {}
    return [(step, value, own.get(step, "")) for step, value in columns[0]]


def executable_facts(path):
    dump = subprocess.run(["i686-w64-mingw32-objdump", "-p", "-h", path], check=True, capture_output=True,
                          text=True).stdout
    dlls = [line.split(":", 1)[1].strip() for line in dump.splitlines() if "DLL Name:" in line]
    resources = 0
    for line in dump.splitlines():
        fields = line.split()
        if len(fields) > 2 and fields[0].isdigit() and fields[1] == ".rsrc":
            resources = int(fields[2], 16)
    return {"bytes": os.path.getsize(path), "resource_bytes": resources, "imports": dlls,
            "foreign_imports": [d for d in dlls if d.lower() not in SYSTEM_DLLS]}


def ms(value, scale=1e-3):
    return "-" if value is None else "%.1f" % (value * scale)


def quotient(a, b):
    return None if a is None or b is None or b == 0 else a / b


def fmt(q, pattern="%.2f"):
    return "-" if q is None else pattern % q


def report(results, cores, quick):
    lines = []
    add = lines.append
    add("tools/bench.sh%s on %d cores, %s; medians of alternating runs (runs per size in the first column)." %
        (" --quick" if quick else "", cores, results["wine_version"]))
    add("")
    add("| files (runs) | items | corvel ms | limit ms | NSIS ms | corvel/limit | corvel/NSIS | us/item corvel, limit, NSIS |")
    add("|---|---|---|---|---|---|---|---|")
    for basis, key, scale in (("wall", "wall_us", 1e-3), ("CPU", "cpu_s", 1e3)):
        for row in results["whole_runs"]:
            m = {c: median_of(runs, key) for c, runs in row["runs"].items()}
            per = ", ".join(fmt(None if m.get(c) is None else m[c] * scale * 1e3 / row["items"], "%.0f")
                            for c in CONTENDERS)
            add("| %s %d%s (%d) | %d | %s | %s | %s | %s | %s | %s |" % (
                basis, row["files"], " 10% locked" if row["locked"] else "", row["repetitions"], row["items"],
                ms(m.get("corvel"), scale), ms(m.get("limit"), scale), ms(m.get("nsis"), scale),
                fmt(quotient(m.get("corvel"), m.get("limit"))), fmt(quotient(m.get("corvel"), m.get("nsis"))), per))
    add("")
    cost = results.get("log_cost")
    if cost:
        add("| %d files (runs) | without /LOG, ms | with /LOG, ms | log lines |" % cost["files"])
        add("|---|---|---|---|")
        for basis, key, scale in (("wall", "wall_us", 1e-3), ("CPU", "cpu_s", 1e3)):
            add("| %s (%d) | %s | %s | %d |" % (basis, cost["repetitions"], ms(median_of(cost["runs"]["corvel"], key), scale),
                                            ms(median_of(cost["runs"]["corvel-log"], key), scale), cost["log_lines"]))
        add("")
    s = results["startup"]
    add("| start-up, to the question | wall ms | minus trivial | CPU ms | minus trivial | until the box: ms | minus trivial |")
    add("|---|---|---|---|---|---|---|")
    t = s["trivial"]
    for name, row in s.items():
        label = {"trivial": "trivial GUI program", "bare": "bare program (no user32)"}.get(name, "payload " + name)
        add("| %s | %s | %s | %s | %s | %s | %s |" % (
            label, ms(row["wall_us"]), "" if name == "trivial" else ms(row["wall_us"] - t["wall_us"]),
            ms(row["cpu_s"], 1e3), "" if name == "trivial" or row["cpu_s"] is None else ms(row["cpu_s"] - t["cpu_s"], 1e3),
            ms(row.get("window_us")),
            "" if name == "trivial" or row.get("window_us") is None or t.get("window_us") is None
            else ms(row["window_us"] - t["window_us"])))
    add("")
    if results.get("startup_steps"):
        add("| start-up step, 10 MB payload, inside the process | ms, C runtime's memory routines | ms, the uninstaller's own |")
        add("|---|---|---|")
        for row in results["startup_steps"]:
            step, value = row[0], row[1]
            add("| %s | %s | %s |" % (step, value, row[2] if len(row) > 2 else ""))
        add("")
    e = results["executable"]
    add("Executable: %d bytes (%.1f KiB), resources %d bytes; imports %s." % (
        e["bytes"], e["bytes"] / 1024, e["resource_bytes"], ", ".join(e["imports"])))
    if results.get("memory"):
        mem = results["memory"]
        add("Peak resident memory, %d files (script %d bytes): %s." % (
            mem["files"], mem["script_bytes"], ", ".join("%s %.1f MiB" % (k, v / 1024) for k, v in mem["peak_kib"].items())))
    for error in results["errors"]:
        add("Not measured: " + error)
    add("")
    add("| goal | figure | verdict |")
    add("|---|---|---|")
    for goal, figure, ok in results["goals"]:
        add("| %s | %s | %s |" % (goal, figure, {None: "-", True: "met", False: "MISSED"}[ok]))
    return "\n".join(lines)


def judge_log(results):
    """The log's goal: the whole run with /LOG at most 1.10 of the same run without."""
    cost = results.get("log_cost")
    if not cost:
        return ("with /LOG <= 1.10 of the run without", "not measured", None)
    with_log, without = cost["runs"]["corvel-log"], cost["runs"]["corvel"]
    figures = {"wall": median_of(with_log, "wall_us") / median_of(without, "wall_us"),
               "CPU": median_of(with_log, "cpu_s") / median_of(without, "cpu_s"),
               "paired CPU": statistics.median(a["cpu_s"] / b["cpu_s"] for a, b in zip(with_log, without)
                                               if a["cpu_s"] and b["cpu_s"])}
    text = ", ".join("%s %.2f" % kv for kv in figures.items())
    return ("with /LOG <= 1.10 of the run without, %d files" % cost["files"], text, figures["paired CPU"] <= 1.10)


def judge(results):
    goals = []
    rows = {(r["files"], r["locked"]): r for r in results["whole_runs"]}
    sizes = results["sizes"]

    def row_of(files, locked=False):
        row = rows.get((files, locked))
        return row if row and "corvel" in row["runs"] else None

    def quotients(row, other):
        """corvel against other: the ratio of the medians (wall, CPU), the median of the ratios
        within each turn (the two runs were next to each other), and the ratio of the best runs."""
        mine, theirs = row["runs"]["corvel"], row["runs"][other]
        return {"wall": median_of(mine, "wall_us") / median_of(theirs, "wall_us"),
                "CPU": median_of(mine, "cpu_s") / median_of(theirs, "cpu_s"),
                "paired CPU": statistics.median(a["cpu_s"] / b["cpu_s"] for a, b in zip(mine, theirs)
                                                if a["cpu_s"] and b["cpu_s"]),
                "best CPU": min(r["cpu_s"] for r in mine) / min(r["cpu_s"] for r in theirs)}

    # The machine is shared: its load swings over seconds to minutes, and runs next to each other
    # see much the same load, so the ratio goals are judged on the paired CPU ratio.
    def rate(label, figures, limit, judged_on, strict=False):
        text = ", ".join("%s %.2f" % (b, q) for b, q in figures.items())
        q = figures[judged_on]
        goals.append((label, text, q < limit if strict else q <= limit))

    mid = row_of(sizes[1])
    if mid:
        rate("corvel/limit <= 1.10 at %d files" % sizes[1], quotients(mid, "limit"), 1.10, "paired CPU")
    else:
        goals.append(("corvel/limit <= 1.10 at %d files" % sizes[1], "not measured", None))
    worst = {}
    for key in rows:
        row = row_of(*key)
        if row:
            for b, q in quotients(row, "nsis").items():
                worst[b] = max(worst.get(b, 0), q)
    if worst:
        rate("corvel/NSIS < 1.0 at every N (worst)", worst, 1.0, "paired CPU", strict=True)
    else:
        goals.append(("corvel/NSIS < 1.0 at every N", "not measured", None))
    small, large = row_of(sizes[0]), row_of(sizes[-1])
    if small and large:
        per_item = {}
        for basis, key in (("wall", "wall_us"), ("CPU", "cpu_s")):
            per_item[basis] = ((median_of(large["runs"]["corvel"], key) / large["items"]) /
                               (median_of(small["runs"]["corvel"], key) / small["items"]))
        rate("per-item cost, %d vs %d files, <= 1.2" % (sizes[-1], sizes[0]), per_item, 1.2, "CPU")
    else:
        goals.append(("per-item cost ratio <= 1.2", "not measured", None))
    goals.append(judge_log(results))
    s = results["startup"]
    if results["corvel_ready"] and "10 MB" in s:
        extra = {"wall": (s["10 MB"]["wall_us"] - s["trivial"]["wall_us"]) / 1000}
        if s["10 MB"]["cpu_s"] is not None and s["trivial"]["cpu_s"] is not None:
            extra["CPU"] = (s["10 MB"]["cpu_s"] - s["trivial"]["cpu_s"]) * 1000
        goals.append(("start-up, 10 MB payload, within 50 ms of the trivial program",
                      ", ".join("%s +%.1f ms" % kv for kv in extra.items()), all(v <= 50 for v in extra.values())))
    else:
        goals.append(("start-up within 50 ms of the trivial program", "not measured", None))
    e = results["executable"]
    goals.append(("executable <= 100 KiB incl. artwork", "%.1f KiB" % (e["bytes"] / 1024), e["bytes"] <= 100 * 1024))
    goals.append(("imports only system DLLs", ", ".join(e["foreign_imports"]) or "all system", not e["foreign_imports"]))
    mem = results.get("memory")
    if mem and "corvel" in mem["peak_kib"] and s["trivial"]["peak_kib"]:
        allowed = (4 * mem["script_bytes"] + 8 * 1024 * 1024) / 1024
        excess = mem["peak_kib"]["corvel"] - s["trivial"]["peak_kib"]
        goals.append(("peak memory <= 4 x script + 8 MiB, over the trivial program's %.1f MiB" %
                      (s["trivial"]["peak_kib"] / 1024),
                      "+%.1f MiB of %.1f MiB allowed" % (excess / 1024, allowed / 1024), excess <= allowed))
    else:
        goals.append(("peak memory <= 4 x script + 8 MiB", "not measured", None))
    return goals


# The 64-bit stubs' goals: a product of this many files, and the start-up allowance.
WIN64_FILES = 5000
WIN64_STARTUP_MS = 25


def paired_cpu_ratio(mine, theirs):
    return statistics.median(a["cpu_s"] / b["cpu_s"] for a, b in zip(mine, theirs) if a["cpu_s"] and b["cpu_s"])


def main_win64(args):
    """The 64-bit stub beside the 64-bit limit program, and its start-up beside the 64-bit
    trivial program, in a 64-bit prefix (Windows 10, where the stub runs in UTF-8). Every program
    comes from the win64 tree; the product's names are ASCII, the same bytes in either code page."""
    build = os.path.abspath(args.win32_build)
    tools = Tools(os.path.abspath(args.host_build), build, "corvel-uninstall64.exe")
    repetitions, startup_repetitions = (3, 5) if args.quick else (11, 21)
    work = os.path.join(build, "bench-work")
    os.makedirs(work, exist_ok=True)
    os.makedirs(args.out, exist_ok=True)
    bed = Bed(os.path.join(build, "bench-bed"), "win64", "win10")
    started = time.time()
    results = {"files": WIN64_FILES, "repetitions": repetitions}
    try:
        for program in tools.programs:
            shutil.copy(program, bed.bench)
        results["wine_version"] = subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout.strip()
        ready = corvel_ready(bed, tools, work)
        if not ready:
            raise SystemExit("the 64-bit stub does not remove a product in a silent run")
        product = Product(bed, tools, work, WIN64_FILES, nsis=False)
        runs = whole_runs(bed, product, ["corvel", "limit"], repetitions, False)
        results["whole"] = {c: {"wall_us": median_of(r, "wall_us"), "cpu_s": median_of(r, "cpu_s"),
                                "peak_kib": median_of(r, "peak_kib")} for c, r in runs.items()}
        results["paired_cpu_ratio"] = paired_cpu_ratio(runs["corvel"], runs["limit"])
        log("start-up")
        results["startup"] = startup_runs(bed, tools, work, startup_repetitions, ready)
        results["startup_steps"] = startup_steps(bed, tools, work)
        results["bytes"] = os.path.getsize(tools.uninstaller)
        results["seconds"] = time.time() - started
    finally:
        bed.down()
    w, s = results["whole"], results["startup"]
    extra = {"wall": (s["10 MB"]["wall_us"] - s["trivial"]["wall_us"]) / 1000}
    if s["10 MB"]["cpu_s"] is not None and s["trivial"]["cpu_s"] is not None:
        extra["CPU"] = (s["10 MB"]["cpu_s"] - s["trivial"]["cpu_s"]) * 1000
    lines = [
        "wine_bench.py --win64%s on %d cores, %s, a 64-bit prefix; medians of alternating runs." %
        (" --quick" if args.quick else "", os.cpu_count(), results["wine_version"]),
        "",
        "| %d files (%d runs) | wall ms | CPU ms | peak MiB |" % (WIN64_FILES, repetitions),
        "|---|---|---|---|",
    ]
    for c in ("corvel", "limit"):
        lines.append("| %s | %s | %s | %s |" % (c, ms(w[c]["wall_us"]), ms(w[c]["cpu_s"], 1e3),
                                               ms(w[c]["peak_kib"], 1 / 1024)))
    lines += ["", "| start-up (%d runs) | wall ms | CPU ms | until the question ms |" % startup_repetitions,
              "|---|---|---|---|"]
    for name in ["trivial", "bare"] + [n for n, _, _ in STARTUP_PAYLOADS]:
        r = s[name]
        lines.append("| %s | %s | %s | %s |" % (name, ms(r["wall_us"]), ms(r["cpu_s"], 1e3), ms(r.get("window_us"))))
    if results["startup_steps"]:
        lines += ["", "| start-up step, 10 MB | ms | ms with own memory routines |", "|---|---|---|"]
        lines += ["| %s | %s | %s |" % step for step in results["startup_steps"]]
    goals = [("whole run, paired CPU ratio corvel/limit <= 1.10", "%.2f" % results["paired_cpu_ratio"],
              results["paired_cpu_ratio"] <= 1.10),
             ("start-up, 10 MB payload, within %d ms of the trivial program" % WIN64_STARTUP_MS,
              ", ".join("%s +%.1f ms" % kv for kv in extra.items()),
              all(v <= WIN64_STARTUP_MS for v in extra.values()))]
    lines += ["", "| goal | figure | |", "|---|---|---|"]
    lines += ["| %s | %s | %s |" % (g, f, "met" if ok else "MISSED") for g, f, ok in goals]
    text = "\n".join(lines)
    with open(os.path.join(args.out, "results64.md"), "w") as f:
        f.write(text + "\n")
    with open(os.path.join(args.out, "results64.json"), "w") as f:
        json.dump(results, f, indent=1)
    print(text)
    log("took %.0f s" % results["seconds"])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--host-build", required=True)
    parser.add_argument("--win32-build", required=True, help="the win32 tree, or with --win64 the win64 tree")
    parser.add_argument("--win64", action="store_true",
                        help="the 64-bit stub beside the 64-bit limit and trivial programs, in a 64-bit prefix")
    parser.add_argument("--out", required=True, help="directory for results.md and results.json")
    parser.add_argument("--quick", action="store_true", help="small products, one run each")
    parser.add_argument("--log-only", action="store_true", help="only the cost of /LOG")
    args = parser.parse_args()
    if args.win64:
        return main_win64(args)

    tools = Tools(os.path.abspath(args.host_build), os.path.abspath(args.win32_build))
    if args.quick:
        sizes, plan = [200, 1000], {200: 1, 1000: 1}
        locked_runs, startup_repetitions = 1, 3
    else:
        # One NSIS run of 50 000 files takes about a minute: fewer turns there keep a full run
        # near 15 minutes.
        sizes, plan = [1000, 10000, 50000], {1000: 7, 10000: 7, 50000: 3}
        locked_runs, startup_repetitions = 5, 21
    locked_size = sizes[1]
    work = os.path.join(os.path.abspath(args.win32_build), "bench-work")
    os.makedirs(work, exist_ok=True)
    os.makedirs(args.out, exist_ok=True)

    bed = Bed(os.path.join(os.path.abspath(args.win32_build), "bench-bed"))
    started = time.time()
    results = {"sizes": sizes, "whole_runs": [], "errors": []}
    try:
        for program in tools.programs:
            shutil.copy(program, bed.bench)
        results["wine_version"] = subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout.strip()
        ready = results["corvel_ready"] = corvel_ready(bed, tools, work)
        contenders = list(CONTENDERS) if ready else [c for c in CONTENDERS if c != "corvel"]
        if not ready:
            results["errors"].append("the uninstaller: a silent run does not yet remove a product")
        if ready:
            log("the log's cost, %d files" % LOG_FILES)
            results["log_cost"] = log_cost(bed, tools, work, 3 if args.quick else 11)
        if args.log_only:
            results["goals"] = [judge_log(results)]
            results["seconds"] = time.time() - started
            for goal, figure, ok in results["goals"]:
                print("%s: %s (%s)" % (goal, figure, {None: "-", True: "met", False: "MISSED"}[ok]))
            return
        for files in sizes:
            log("product of %d files" % files)
            product = Product(bed, tools, work, files)
            for locked in ([False, True] if files == locked_size else [False]):
                repetitions = locked_runs if locked else plan[files]
                try:
                    runs = whole_runs(bed, product, contenders, repetitions, locked)
                except RuntimeError as error:
                    results["errors"].append(str(error))
                    log("  " + str(error))
                    continue
                results["whole_runs"].append({"files": files, "locked": locked, "items": product.items,
                                              "repetitions": repetitions, "summary": product.summary, "runs": runs,
                                              "nsis_bytes": product.nsis_bytes})
                if files == sizes[-1] and not locked:
                    results["memory"] = {"files": files, "script_bytes": product.summary.get("script_bytes", 0),
                                         "peak_kib": {c: median_of(r, "peak_kib") for c, r in runs.items()}}
        log("start-up")
        results["startup"] = startup_runs(bed, tools, work, startup_repetitions, ready)
        results["startup_steps"] = startup_steps(bed, tools, work)
        results["executable"] = executable_facts(tools.uninstaller)
        results["goals"] = judge(results)
        results["seconds"] = time.time() - started
    finally:
        bed.down()

    text = report(results, os.cpu_count(), args.quick)
    with open(os.path.join(args.out, "results.md"), "w") as f:
        f.write(text + "\n")
    with open(os.path.join(args.out, "results.json"), "w") as f:
        json.dump(results, f, indent=1)
    print(text)
    log("took %.0f s" % results["seconds"])


if __name__ == "__main__":
    main()
