#!/usr/bin/env bash
# Fails when a Windows program imports a DLL or function that its allowlist does not hold.
#   check_imports.sh OBJDUMP PROGRAM ALLOWLIST
# Allowlist lines: "DLL function"; # starts a comment.
set -euo pipefail
objdump=$1 program=$2 allowlist=$3
imports=$("$objdump" -p "$program" | awk '
  /DLL Name:/ { dll = toupper($3); next }
  dll != "" && NF == 3 && $1 ~ /^[0-9a-f]+$/ && $2 ~ /^[0-9]+$/ { print dll, $3 }' | sort -u)
[ -n "$imports" ] || { echo "no imports found in $program" >&2; exit 1; }
unexpected=$(comm -23 <(echo "$imports") <(grep -v '^#' "$allowlist" | sed '/^$/d' | sort -u))
if [ -n "$unexpected" ]; then
  echo "$program imports what its allowlist does not hold (check the oldest Windows that has it):" >&2
  echo "$unexpected" >&2
  exit 1
fi
echo "$(echo "$imports" | wc -l) imports, all on the allowlist"
