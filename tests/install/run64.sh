#!/usr/bin/env bash
# Runs a 64-bit Windows program in a 64-bit Wine prefix of its own (made once inside the build
# tree, WINEARCH=win64), then stops that prefix's server.
#   run64.sh PREFIX_DIR PROGRAM ARGUMENTS...
set -euo pipefail
export WINEPREFIX=$1 WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
shift
if [ ! -f "$WINEPREFIX/.ready" ]; then
  rm -rf "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 </dev/null
  wineserver -w
  touch "$WINEPREFIX/.ready"
fi
set +e
wine "$@" </dev/null
status=$?
wineserver -k >/dev/null 2>&1
exit $status
