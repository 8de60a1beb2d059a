#!/usr/bin/env bash
# Performance figures: the host reader benchmarks beside their floors, then under Wine the whole
# run beside the bare platform calls and an NSIS uninstaller of the same product, start-up,
# peak memory, size and imports. Prints markdown tables; a full run takes about 15 minutes.
#
#   tools/bench.sh [--quick]     --quick: small products, one run each (about a minute)
#
# Build trees (defaults build/bench-host, build/bench-win32): CORVEL_BENCH_HOST_BUILD,
# CORVEL_BENCH_WIN32_BUILD. Results, also as JSON: CORVEL_BENCH_OUT (<win32 tree>/bench-results).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/bootstrap.sh
quick=""
repetitions=5
if [ "${1:-}" = --quick ]; then
  quick=--quick
  repetitions=1
fi
host=${CORVEL_BENCH_HOST_BUILD:-build/bench-host}
win32=${CORVEL_BENCH_WIN32_BUILD:-build/bench-win32}
out=${CORVEL_BENCH_OUT:-$win32/bench-results}
mkdir -p "$out"

cmake --preset host -B "$host" >/dev/null
cmake --build "$host" -j "$(nproc)" --target info_bench corvel-bench-product
cmake --preset win32 -B "$win32" >/dev/null
cmake --build "$win32" -j "$(nproc)" --target corvel-uninstall limit_uninstall trivial_program run_timer file_locker \
  startup_steps startup_steps_own

echo "== host readers"
"$host/bench/info_bench" --benchmark_repetitions=$repetitions --benchmark_out="$out/host.json" \
  --benchmark_out_format=json >"$out/host.txt" 2>&1
python3 bench/host_table.py "$out/host.json" | tee "$out/host.md"

echo "== under Wine"
python3 bench/wine_bench.py --host-build "$host" --win32-build "$win32" --out "$out" $quick
