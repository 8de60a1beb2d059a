#!/usr/bin/env bash
# Builds everything and runs every test: host (plain and with sanitizers, fuzz targets briefly),
# win32 under Wine, and win64 (the 64-bit stubs) under Wine in a 64-bit prefix. Installs what it
# needs first.
#
#   tools/test.sh                  everything, once (what CI runs)
#   tools/test.sh --matrix [ROWS]  the win32 build's whole Wine suite once per Windows version
#                                  that Wine reports, each in a bed of its own; ROWS is a comma
#                                  list (default: all of win95 win98 winme nt40 win2k winxp win7
#                                  win10 win10-64). A row VERSION-x64 runs the win64 build's suite
#                                  (the 64-bit stubs) in a 64-bit prefix (winxp64-x64, win7-x64,
#                                  win10-x64). Prints the table that the README carries and
#                                  writes it with every row's log to build/win32/matrix/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/bootstrap.sh
jobs=$(nproc)
# Most Wine tests spend their time waiting for windows: run at least four at once.
test_jobs=${CORVEL_TEST_JOBS:-$(( jobs < 4 ? 4 : jobs ))}

if [ "${1:-}" = --matrix ]; then
  rows=${2:-win95,win98,winme,nt40,win2k,winxp,win7,win10,win10-64}
  for preset in win32 win64; do
    [ $preset = win64 ] && [[ ",$rows," != *-x64,* ]] && continue
    echo "== build $preset"
    cmake --preset $preset >/dev/null
    cmake --build --preset $preset -j "$jobs"
  done
  out=build/win32/matrix
  mkdir -p "$out"
  table="$out/table.md"
  {
    echo "| Windows (Wine's Version) | prefix | tests passed | failed | skipped | time |"
    echo "|---|---|---|---|---|---|"
  } >"$table"
  status=0
  for row in ${rows//,/ }; do
    preset=win32
    version=${row%-64}
    arch=win32
    [ "$row" != "$version" ] && arch=win64
    if [ "${row%-x64}" != "$row" ]; then
      preset=win64
      version=${row%-x64}
      arch=win64
    fi
    bed="$PWD/$out/$row"
    log="$out/$row.log"
    echo "== test $version in a $arch prefix"
    start=$(date +%s)
    rc=0
    CORVEL_BED_DIR="$bed" CORVEL_BED_TEMPLATES="$PWD/$out/templates" CORVEL_WINE_VERSION="$version" \
      CORVEL_WINE_ARCH="$arch" ctest --preset $preset -j "$test_jobs" >"$log" 2>&1 || rc=$?
    seconds=$(( $(date +%s) - start ))
    summary=$(grep -E '^[0-9]+% tests passed' "$log" || echo "no summary")
    total=$(sed -nE 's/.* out of ([0-9]+)$/\1/p' <<<"$summary")
    failed=$(sed -nE 's/.*, ([0-9]+) tests failed.*/\1/p' <<<"$summary")
    skipped=$(grep -c '(Skipped)$' "$log" || true)
    passed=$(( ${total:-0} - ${failed:-0} - skipped ))
    [ "$rc" = 0 ] || status=1
    prefix=$arch
    [ $preset = win64 ] && prefix="win64, 64-bit stubs"
    echo "| $version | $prefix | $passed of ${total:-?} | ${failed:-?} | $skipped | $(( seconds / 60 )) min $(( seconds % 60 )) s |" >>"$table"
    echo "   $summary, ${seconds} s"
    grep -E '\(Failed\)|\(Timeout\)|\*\*\*' "$log" | sed 's/^/   /' || true
    # A prefix is 600 MB: keep the log, not the bed.
    rm -rf "$bed/prefix"
  done
  echo
  cat "$table"
  exit $status
fi

for preset in host host-sanitize win32 win64; do
  echo "== build $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

status=0
for preset in host host-sanitize win32 win64; do
  echo "== test $preset"
  ctest --preset "$preset" -j "$test_jobs" || status=1
done
exit $status
