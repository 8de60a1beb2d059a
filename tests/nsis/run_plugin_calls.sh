#!/usr/bin/env bash
# Runs plugin_calls.exe in a Wine prefix and checks its log and the uninstaller it wrote.
#   run_plugin_calls.sh TARGET WORK INSTALLER STUB CORVEL_PACK RUNNER...
# RUNNER is the command that runs a Windows program (wine-run.sh, or run64.sh PREFIX).
set -euo pipefail
target=$1 work=$2 installer=$3 stub=$4 pack=$5
shift 5
windows() { echo "Z:$1" | tr / '\\'; }  # GetOptions splits at "/": hand it backslashes
rm -rf "$work"
mkdir -p "$work"
"$@" "$installer" /S "/OUT=$(windows "$work/log.txt")" "/STUB=$(windows "$stub")" "/UNINST=$(windows "$work/uninst.exe")"
exec python3 "$(dirname "$0")/check_plugin_calls.py" "$target" "$work/log.txt" "$work/uninst.exe" "$pack"
