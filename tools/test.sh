#!/usr/bin/env bash
# Builds everything and runs every test: host (plain and with sanitizers, fuzz targets briefly)
# and win32 under Wine. Installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/bootstrap.sh
jobs=$(nproc)
# Most Wine tests spend their time waiting for windows: run at least four at once.
test_jobs=$(( jobs < 4 ? 4 : jobs ))

for preset in host host-sanitize win32; do
  echo "== build $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

status=0
for preset in host host-sanitize win32; do
  echo "== test $preset"
  ctest --preset "$preset" -j "$test_jobs" || status=1
done
exit $status
