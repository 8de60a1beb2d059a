#!/usr/bin/env python3
"""Prints the host reader benchmarks (Google Benchmark JSON, repetitions allowed) as a table of
each reader beside its floor: the median time of X against that of X_Floor."""
import json
import statistics
import sys
from collections import defaultdict

LIMIT = 3.0


def main():
    with open(sys.argv[1]) as f:
        runs = json.load(f)["benchmarks"]
    times = defaultdict(list)
    units = {}
    for run in runs:
        if run.get("run_type") == "aggregate":
            continue
        name = run["run_name"] if "run_name" in run else run["name"]
        times[name].append(run["real_time"])
        units[name] = run["time_unit"]
    print("| reader (50 000-file script) | time | floor | ratio | within %gx |" % LIMIT)
    print("|---|---|---|---|---|")
    for name in times:
        if name.endswith("_Floor") or name + "_Floor" not in times:
            continue
        own, floor = statistics.median(times[name]), statistics.median(times[name + "_Floor"])
        print("| %s | %.3f %s | %.3f %s | %.1f | %s |" % (
            name[3:], own, units[name], floor, units[name + "_Floor"], own / floor,
            "met" if own / floor <= LIMIT else "MISSED"))


if __name__ == "__main__":
    main()
