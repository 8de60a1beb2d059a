#!/usr/bin/env bash
# Benchmark of the installer's side: writing the uninstaller of a product of N files (default
# 50 000 in 2 500 directories) under Wine, with corvel-pack.exe and with the C interface, beside
# the floor (CopyFileA of the stub and one WriteFile of the payload), in the benchmark's process
# and as a process of its own timed as corvel-pack.exe is. Prints a markdown table.
#
#   tools/bench_write.sh [FILES] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-50000}
runs=${2:-9}
bash tools/bootstrap.sh
cmake --preset win32 >/dev/null
cmake --build --preset win32 --target corvel-pack corvel-uninstall write_bench >/dev/null
bed=build/bench-write
bash tests/wine/bed.sh up "$bed" >/dev/null
trap 'bash tests/wine/bed.sh down "$bed"' EXIT
eval "$(bash tests/wine/bed.sh env "$bed" | sed 's/^/export /')"
work="$WINEPREFIX/drive_c/write-bench"
mkdir -p "$work"
cp build/win32/corvel-uninstall.exe build/win32/corvel-pack.exe build/win32/bench/corvel-bench-write.exe "$work/"
python3 - "$work" "$files" <<'PY'
import json, sys
work, n = sys.argv[1], int(sys.argv[2])
base = "C:\\Program Files\\Corvel Bench Product"
files = [f"{base}\\data{d // 50:02d}\\set{d:04d}\\item{i:05d}.dat" for i in range(n) for d in [i // 20]]
dirs = []
for d in range(n // 20 - 1, -1, -1):
    dirs.append(f"{base}\\data{d // 50:02d}\\set{d:04d}")
    if d % 50 == 0: dirs.append(f"{base}\\data{d // 50:02d}")
dirs.append(base)
json.dump({"productName": "Corvel Bench", "files": files, "directories": dirs}, open(f"{work}/product.json", "w"))
open(f"{work}/files.txt", "w").write("\r\n".join(files) + "\r\n")
PY
wine 'C:\write-bench\corvel-bench-write.exe' 'C:\write-bench\corvel-uninstall.exe' 'C:\write-bench\product.json' \
  'C:\write-bench\files.txt' 'C:\write-bench\corvel-pack.exe' 'C:\write-bench' "$runs" </dev/null 2>&1 | tr -d '\r'
