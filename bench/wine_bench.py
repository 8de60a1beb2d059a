#!/usr/bin/env python3
"""Whole-run, start-up, memory and size figures of the uninstaller under Wine, beside the bare
platform calls (corvel-bench-limit) and an NSIS uninstaller of the same product.

Every contender runs in a prefix of its own bed (tests/wine/bed.sh) and is timed by
corvel-bench-timer inside the prefix, from CreateProcessA to the end of the process: starting
Wine from Linux (the loader script, finding the server) costs 20-45 ms with a spread of its own,
which would swamp the smaller products. The product is restored from a pristine tree and its
registry entries re-imported before every run; the contenders take turns in rotating order and
each figure is the median of its runs.

Peak memory is the peak working set as GetProcessMemoryInfo reports it to the timer, which
watches the process every 2 ms (Wine takes it from the kernel's high-water mark of the process,
its own DLLs included); the trivial program's figure is the floor that every GUI process pays.
"""
import argparse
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
STARTUP_PAYLOADS = (("10 KB", 10 * 1024), ("1 MB", 1024 * 1024), ("10 MB", 10 * 1024 * 1024))
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "comctl32.dll", "ole32.dll",
               "version.dll", "shell32.dll", "msvcrt.dll"}


def log(*parts):
    print(*parts, file=sys.stderr, flush=True)


class Bed:
    """A Wine prefix with a persistent server; C:\\bench holds the programs, C:\\CorvelBench the product."""

    def __init__(self, directory):
        self.directory = directory
        subprocess.run(["bash", BED_SCRIPT, "up", directory], check=True)
        env_lines = subprocess.run(["bash", BED_SCRIPT, "env", directory], check=True, capture_output=True,
                                   text=True).stdout.split()
        self.env = dict(os.environ)
        self.env.update(line.split("=", 1) for line in env_lines)
        self.drive_c = os.path.join(self.env["WINEPREFIX"], "drive_c")
        self.bench = os.path.join(self.drive_c, "bench")
        os.makedirs(self.bench, exist_ok=True)

    def down(self):
        subprocess.run(["bash", BED_SCRIPT, "down", self.directory], check=False)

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
        """Runs the job lines with corvel-bench-timer; gives (label, microseconds or None, exit code,
        peak working set in KiB or 0)."""
        job_file, result_file = "C:\\bench\\jobs.txt", "C:\\bench\\results.txt"
        with open(self.unix(job_file), "w", newline="") as f:
            f.write("".join("\t".join(job) + "\r\n" for job in jobs))
        if os.path.exists(self.unix(result_file)):
            os.remove(self.unix(result_file))
        self.wine("C:\\bench\\corvel-bench-timer.exe", job_file, result_file, check=True)
        rows = []
        with open(self.unix(result_file)) as f:
            for line in f:
                label, micros, code, peak = line.split()
                rows.append((label, float(micros) if micros[0].isdigit() else None, int(code), int(peak)))
        return rows


class Product:
    """One generated product of N files, installed into the bed on demand."""

    def __init__(self, bed, tools, work, files):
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
        subprocess.run(["makensis", "-V1", "nsis.nsi"], cwd=self.source, check=True, stdout=subprocess.DEVNULL)
        shutil.copy(os.path.join(self.source, "nsis-writer.exe"), target)
        bed.wine(self.windows_dir + "\\nsis-writer.exe", check=True)
        self.nsis_bytes = os.path.getsize(os.path.join(target, "nsis-uninstall.exe"))

    def command(self, contender):
        d = self.windows_dir
        return {
            "corvel": d + "\\corvel-uninstall.exe /SILENT /NOREMOVE",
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
        held, missing = open(self.ready).read().split()
        if int(missing):
            raise RuntimeError("the file locker could not open %s files" % missing)
        self.held = int(held)

    def release(self):
        self.process.stdin.close()
        self.process.wait(timeout=60)


def read_summary(path):
    with open(path) as f:
        return {k: int(v) for k, v in (line.split() for line in f)}


class Tools:
    def __init__(self, host_build, win32_build):
        self.generator = os.path.join(host_build, "bench", "corvel-bench-product")
        self.uninstaller = os.path.join(win32_build, "corvel-uninstall.exe")
        self.programs = [os.path.join(win32_build, "bench", "corvel-bench-%s.exe" % n)
                         for n in ("timer", "limit", "locker", "trivial")]
        for path in [self.generator, self.uninstaller] + self.programs:
            if not os.path.exists(path):
                raise SystemExit("missing %s: build the host and win32 trees first (tools/bench.sh)" % path)


def corvel_ready(bed, tools, work):
    """A silent run of a 20-file product must end with 1 and leave nothing behind."""
    product = Product(bed, tools, work, 20)
    product.restore()
    _, _, code, _ = bed.time_jobs([("run", "corvel", product.command("corvel"))])[0]
    files, dirs, key_left = product.remaining()
    ready = code == 1 and files == 0 and dirs == 0 and not key_left
    log("uninstaller ready: %s (exit %d, %d files, %d directories left, key left: %s)" %
        (ready, code, files, dirs, key_left))
    return ready


def whole_runs(bed, product, contenders, repetitions, locked):
    """Median microseconds per contender over alternating runs, each on a freshly restored product."""
    times = {c: [] for c in contenders}
    expected_files = product.summary["locked"] if locked else 0
    for rep in range(repetitions):
        order = contenders[rep % len(contenders):] + contenders[:rep % len(contenders)]
        for contender in order:
            product.restore()
            locker = Locker(bed, product) if locked else None
            _, micros, code, _ = bed.time_jobs([("run", contender, product.command(contender))])[0]
            if locker:
                locker.release()
            files, dirs, key_left = product.remaining()
            if micros is None or files != expected_files or key_left or (not locked and dirs):
                raise RuntimeError("%s on %d files%s: exit %d, left %d files, %d directories, key %s" %
                                   (contender, product.files, " (locked)" if locked else "", code, files, dirs,
                                    key_left))
            times[contender].append(micros)
            log("  %-6s N=%-6d%s run %d: %8.1f ms" % (contender, product.files, " locked" if locked else "",
                                                      rep + 1, micros / 1000))
    return {c: statistics.median(v) for c, v in times.items()}, times


def startup_runs(bed, tools, work, repetitions, ready):
    """Process start to the point just before the confirmation question.

    The uninstaller is run silently while the timer holds the product's single-instance mutex:
    it reads and unscrambles its payload, reads the header line, finds the mutex taken and ends
    with 0. That is start-up up to the question, without the message box itself (whose cost is
    the same for every program) and without the 50 ms pause of a pre-uninstall program's wait.
    The yardstick is the trivial program built the same way, which ends at once.
    """
    open(bed.unix("C:\\bench\\empty.ops"), "w").close()
    jobs = [("mutex", "kexo_Corvel Bench Startup_mutex")]
    labels = []
    for name, size in STARTUP_PAYLOADS:
        out = os.path.join(work, "startup-%d" % size)
        subprocess.run([tools.generator, "startup", str(size), out, tools.uninstaller], check=True)
        target = "C:\\bench\\startup-%d.exe" % size
        shutil.copy(os.path.join(out, "corvel-uninstall.exe"), bed.unix(target))
        labels.append((name, "startup-%d" % size, target))
    for rep in range(repetitions):
        batch = [("trivial", "C:\\bench\\corvel-bench-trivial.exe"),
                 ("bare", "C:\\bench\\corvel-bench-limit.exe C:\\bench\\empty.ops")]
        batch += [(l, t + " /SILENT") for _, l, t in labels]
        shift = rep % len(batch)
        for label, command in batch[shift:] + batch[:shift]:
            jobs.append(("run", label, command))
    rows = bed.time_jobs(jobs)
    by_label = {}
    for label, micros, code, _ in rows:
        if micros is None or code != (1 if label == "bare" else 0):
            raise RuntimeError("start-up run %s: exit %d" % (label, code))
        by_label.setdefault(label, []).append(micros)
    result = {"trivial": statistics.median(by_label["trivial"]), "bare": statistics.median(by_label["bare"])}
    for name, label, _ in labels:
        result[name] = statistics.median(by_label[label])

    windowed = {}
    if ready:
        # Cross-check with windows: until the confirmation box (No pressed) against the trivial
        # program's own box (OK pressed), found by polling EnumWindows.
        jobs = []
        for rep in range(max(3, repetitions // 2)):
            jobs.append(("window", "trivial", "Corvel Bench Trivial", "1", "C:\\bench\\corvel-bench-trivial.exe /BOX"))
            for _, label, target in labels:
                jobs.append(("window", label, "Corvel Uninstaller", "7", target))
        rows = bed.time_jobs(jobs)
        samples = {}
        for label, micros, code, _ in rows:
            if micros is not None and code == 0:
                samples.setdefault(label, []).append(micros)
        windowed = {"trivial": median_or_none(samples.get("trivial"))}
        for name, label, _ in labels:
            windowed[name] = median_or_none(samples.get(label))
    return result, windowed


def median_or_none(values):
    return statistics.median(values) if values else None


def memory_runs(bed, product, contenders):
    """Peak working set (KiB) of one run of each contender on the product, and of the trivial program."""
    peaks = {}
    for contender in ["trivial"] + contenders:
        if contender == "trivial":
            command = "C:\\bench\\corvel-bench-trivial.exe"
        else:
            product.restore()
            command = product.command(contender)
        _, _, _, peaks[contender] = bed.time_jobs([("memory", contender, command)])[0]
    return peaks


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


def ms(micros):
    return "-" if micros is None else "%.1f" % (micros / 1000)


def ratio(a, b):
    return "-" if a is None or b is None else "%.2f" % (a / b)


def verdict(ok):
    return "met" if ok else "MISSED"


def report(results, cores, quick):
    lines = []
    add = lines.append
    add("Figures from tools/bench.sh%s on %d cores (Wine %s); medians of %d alternating runs." %
        (" --quick" if quick else "", cores, results["wine_version"], results["repetitions"]))
    add("")
    add("| files | items | corvel ms | limit ms | NSIS ms | corvel/limit | corvel/NSIS | corvel us/item | limit us/item | NSIS us/item |")
    add("|---|---|---|---|---|---|---|---|---|---|")
    for row in results["whole_runs"]:
        m = row["median_us"]
        per = {c: (m[c] / row["items"] if c in m else None) for c in CONTENDERS}
        add("| %s%s | %d | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            row["files"], " (10 % locked)" if row["locked"] else "", row["items"], ms(m.get("corvel")),
            ms(m.get("limit")), ms(m.get("nsis")), ratio(m.get("corvel"), m.get("limit")),
            ratio(m.get("corvel"), m.get("nsis")),
            "-" if per["corvel"] is None else "%.0f" % per["corvel"],
            "%.0f" % per["limit"], "%.0f" % per["nsis"]))
    add("")
    s, w = results["startup_us"], results["startup_windowed_us"]
    add("| start-up (to the question) | until exit, mutex held: ms | minus trivial ms | until the box appears: ms | minus trivial ms |")
    add("|---|---|---|---|---|")
    names = {"trivial": "trivial GUI program", "bare": "bare program (kernel32 and advapi32 only)"}
    for name in ["trivial", "bare"] + [n for n, _ in STARTUP_PAYLOADS]:
        add("| %s | %s | %s | %s | %s |" % (
            names.get(name, "payload " + name), ms(s.get(name)),
            "" if name == "trivial" else ms(s[name] - s["trivial"]), ms(w.get(name)),
            "" if name in names or w.get(name) is None or w.get("trivial") is None else ms(w[name] - w["trivial"])))
    add("")
    e = results["executable"]
    add("Executable: %d bytes (%.1f KiB), resources %d bytes; imports %s." % (
        e["bytes"], e["bytes"] / 1024, e["resource_bytes"], ", ".join(e["imports"])))
    mem = results["memory_kib"]
    if mem:
        script = results["memory_script_bytes"]
        add("Peak memory on %d files (script %d bytes): %s." % (
            results["memory_files"], script,
            ", ".join("%s %.1f MiB" % (k, v / 1024) for k, v in mem.items())))
    add("")
    add("| goal | figure | verdict |")
    add("|---|---|---|")
    for goal, figure, ok in results["goals"]:
        add("| %s | %s | %s |" % (goal, figure, "-" if ok is None else verdict(ok)))
    return "\n".join(lines)


def judge(results):
    goals = []
    runs = {(r["files"], r["locked"]): r for r in results["whole_runs"]}
    ready = results["corvel_ready"]

    def corvel(files, locked=False):
        row = runs.get((files, locked))
        return row and row["median_us"].get("corvel") and row

    mid = results["goal_sizes"]["middle"]
    row = corvel(mid)
    goals.append(("corvel/limit <= 1.10 at %d files" % mid,
                  ratio(row["median_us"]["corvel"], row["median_us"]["limit"]) if row else "not measured",
                  row["median_us"]["corvel"] / row["median_us"]["limit"] <= 1.10 if row else None))
    worst = None
    for (files, locked), r in sorted(runs.items()):
        if "corvel" in r["median_us"]:
            q = r["median_us"]["corvel"] / r["median_us"]["nsis"]
            worst = q if worst is None else max(worst, q)
    goals.append(("corvel/NSIS < 1.0 at every N", "worst %.2f" % worst if worst else "not measured",
                  worst < 1.0 if worst else None))
    small, large = corvel(results["goal_sizes"]["small"]), corvel(results["goal_sizes"]["large"])
    if small and large and small is not large:
        q = (large["median_us"]["corvel"] / large["items"]) / (small["median_us"]["corvel"] / small["items"])
        goals.append(("per-item cost %d vs %d files <= 1.2" % (large["files"], small["files"]), "%.2f" % q, q <= 1.2))
    else:
        goals.append(("per-item cost ratio <= 1.2", "not measured", None))
    s = results["startup_us"]
    if ready:
        extra = s["10 MB"] - s["trivial"]
        goals.append(("start-up, 10 MB payload, within 50 ms of trivial", "+%.1f ms" % (extra / 1000), extra <= 50000))
    else:
        goals.append(("start-up, 10 MB payload, within 50 ms of trivial", "start-up not ready", None))
    e = results["executable"]
    goals.append(("executable <= 100 KiB incl. artwork", "%.1f KiB" % (e["bytes"] / 1024), e["bytes"] <= 100 * 1024))
    goals.append(("imports only system DLLs", ", ".join(e["foreign_imports"]) or "all system", not e["foreign_imports"]))
    mem = results["memory_kib"]
    if mem and "corvel" in mem:
        script = results["memory_script_bytes"]
        allowed = (4 * script + 8 * 1024 * 1024) / 1024
        excess = mem["corvel"] - mem["trivial"]
        goals.append(("peak memory <= 4 x script + 8 MiB (over the trivial program's %.1f MiB)" % (mem["trivial"] / 1024),
                      "+%.1f MiB of %.1f MiB allowed" % (excess / 1024, allowed / 1024), excess <= allowed))
    else:
        goals.append(("peak memory <= 4 x script + 8 MiB", "not measured", None))
    return goals


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--host-build", required=True)
    parser.add_argument("--win32-build", required=True)
    parser.add_argument("--out", required=True, help="directory for results.md and results.json")
    parser.add_argument("--quick", action="store_true", help="small products, one run each")
    parser.add_argument("--repetitions", type=int)
    args = parser.parse_args()

    tools = Tools(os.path.abspath(args.host_build), os.path.abspath(args.win32_build))
    sizes = [200, 1000] if args.quick else [1000, 10000, 50000]
    # At 50 000 files one NSIS run takes minutes: fewer turns there keep a full run near 15 minutes.
    repetitions = args.repetitions or (1 if args.quick else 5)
    repetitions_for = {n: (repetitions if n < 50000 else max(1, min(repetitions, 3))) for n in sizes}
    locked_size = sizes[1]
    work = os.path.join(os.path.abspath(args.win32_build), "bench-work")
    os.makedirs(work, exist_ok=True)
    os.makedirs(args.out, exist_ok=True)

    bed = Bed(os.path.join(os.path.abspath(args.win32_build), "bench-bed"))
    started = time.time()
    try:
        for program in tools.programs:
            shutil.copy(program, bed.bench)
        wine_version = subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout.strip()
        ready = corvel_ready(bed, tools, work)
        contenders = list(CONTENDERS) if ready else [c for c in CONTENDERS if c != "corvel"]
        results = {"wine_version": wine_version, "repetitions": repetitions, "corvel_ready": ready,
                   "goal_sizes": {"small": sizes[0], "middle": sizes[1], "large": sizes[-1]}, "whole_runs": []}
        products = {}
        for files in sizes:
            log("product of %d files" % files)
            products[files] = product = Product(bed, tools, work, files)
            for locked in ([False, True] if files == locked_size else [False]):
                medians, samples = whole_runs(bed, product, contenders, repetitions_for[files], locked)
                results["whole_runs"].append({"files": files, "locked": locked, "items": product.items,
                                              "summary": product.summary, "median_us": medians, "samples_us": samples,
                                              "nsis_bytes": product.nsis_bytes})
        log("start-up")
        results["startup_us"], results["startup_windowed_us"] = startup_runs(
            bed, tools, work, 3 if args.quick else 15, ready)
        largest = products[sizes[-1]]
        log("peak memory")
        results["memory_kib"] = memory_runs(bed, largest, contenders)
        results["memory_files"] = sizes[-1]
        results["memory_script_bytes"] = largest.summary.get("script_bytes", 0)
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
