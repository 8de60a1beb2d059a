#!/usr/bin/env python3
"""Prints the host reader benchmarks (Google Benchmark JSON, repetitions allowed) as a table of
each reader beside its floor, the median time of X against that of X_Floor, followed by the
benchmarks without a floor with their per-item counters."""
import json
import statistics
import sys
from collections import defaultdict

LIMIT = 3.0


def main():
    with open(sys.argv[1]) as f:
        runs = json.load(f)["benchmarks"]
    times = defaultdict(list)
    counters = defaultdict(lambda: defaultdict(list))
    units = {}
    for run in runs:
        if run.get("run_type") == "aggregate":
            continue
        name = run.get("run_name", run["name"])
        times[name].append(run["real_time"])
        units[name] = run["time_unit"]
        for key, value in run.items():
            if key.startswith("per_") and key != "per_family_instance_index":
                counters[name][key].append(value)
    print("| reader (50 000-file script) | time | floor | ratio | within %gx |" % LIMIT)
    print("|---|---|---|---|---|")
    for name in times:
        if name.endswith("_Floor") or name + "_Floor" not in times:
            continue
        own, floor = statistics.median(times[name]), statistics.median(times[name + "_Floor"])
        print("| %s | %.3f %s | %.3f %s | %.1f | %s |" % (
            name[3:], own, units[name], floor, units[name + "_Floor"], own / floor,
            "met" if own / floor <= LIMIT else "MISSED"))
    alone = [n for n in times if not n.endswith("_Floor") and n + "_Floor" not in times]
    if alone:
        print()
        print("| without a floor | time | per item |")
        print("|---|---|---|")
        for name in alone:
            per = ", ".join("%s %.1f us" % (k, statistics.median(v) * 1e6) for k, v in counters[name].items())
            print("| %s | %.3f %s | %s |" % (name[3:], statistics.median(times[name]), units[name], per))


if __name__ == "__main__":
    main()
