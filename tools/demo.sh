#!/usr/bin/env bash
# The main job: installs the sample product with the sample installer into a throwaway Wine
# prefix, into a directory picked at run time, as a user would; uses it a little (a saved game,
# a high score, a file held open by a running program); runs the uninstaller that the installer
# wrote (windowed on a virtual display, answering like a user, or silent with --silent) and
# prints what was listed, what is gone and what remained. Exits 1 when something that should be
# gone remains or something that should remain is gone.
#
#   bash tools/demo.sh [--silent]
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
mode=windowed
[ "${1:-}" = "--silent" ] && mode=silent

bash tools/bootstrap.sh
echo "== building (win32 uninstaller and sample installer, host corvel-pack)"
cmake --preset win32 >/dev/null
cmake --build --preset win32 --target corvel-uninstall demo_user holdopen sample_installer >/dev/null
cmake --preset host >/dev/null && cmake --build --preset host --target corvel-pack >/dev/null

bed="$top/build/demo"
rm -rf "$bed/prefix" "$top/build/win32/screenshots"
bash tests/wine/bed.sh up "$bed"
trap 'bash "$top/tests/wine/bed.sh" down "$bed"' EXIT
eval "$(bash tests/wine/bed.sh env "$bed" | sed 's/^/export /')"
drive="$WINEPREFIX/drive_c"
run() { wine "$@" </dev/null >/dev/null 2>&1; }
unix_of() { local p=${1#?:\\}; echo "$drive/${p//\\//}"; }
key_exists() { wine reg query "$1" </dev/null >/dev/null 2>&1; }

# The directory is picked now: nothing about it is known when the uninstaller is built.
app="C:\\Corvel Demo $(date +%H%M%S) $RANDOM\\Sample Product"
sample="$top/build/win32/examples/sample"
cp -r "$sample" "$drive/Corvel Sample Setup"
cp build/win32/demo_user.exe build/win32/tests/support/holdopen.exe "$drive/"
# The system's own control library, which the product replaces and backs up.
echo "the system's own control library" >"$drive/windows/system32/sample-ctl.dll"

echo "== installing with the sample installer into $app"
set +e
wine 'C:\Corvel Sample Setup\setup.exe' /SILENT "$app" </dev/null >/dev/null 2>&1
status=$?
set -e
[ $status = 0 ] || { echo "   the installer failed with exit code $status"; exit 1; }
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Corvel Sample'
uninstaller=$(wine reg query "$uninstall_key" /v UninstallString </dev/null 2>/dev/null | tr -d '\r' |
  sed -n 's/.*UninstallString *REG_SZ *"\([^"]*\)".*$/\1/p')
[ -n "$uninstaller" ] || { echo "   the installer registered no uninstaller"; exit 1; }
wine reg query "$uninstall_key" </dev/null 2>/dev/null | tr -d '\r' | sed -n 's/^ *\([A-Za-z]*\) *REG_[A-Z]* *\(.*\)/   \1 = \2/p'

echo "== what the uninstaller will remove ($uninstaller)"
build/host/corvel-pack inspect "$(unix_of "$uninstaller")" >"$bed/inspect.txt"
sed 's/^/   /' "$bed/inspect.txt"

echo "== using the product"
run reg add 'HKCU\Software\Corvel Sample\Highscores' /v Best /d 1200 /f   # made later: not listed
mkdir -p "$(unix_of "$app\\saves")"
echo "saved game" >"$(unix_of "$app\\saves\\slot1.sav")"                   # made by the user: not listed
run cmd /c attrib +r "$app\\readme.txt"
# A running program holds one of the product's files open, so it cannot be deleted.
wine 'C:\holdopen.exe' "$app\\data\\levels\\level1.dat" </dev/null >/dev/null 2>&1 &
holder=$!
sleep 1
echo "   saves\\slot1.sav and HKCU\\Software\\Corvel Sample\\Highscores made; readme.txt read-only;" \
  "data\\levels\\level1.dat held open"

echo "== running the uninstaller ($mode)"
arg=""
[ "$mode" = silent ] && arg=--silent
set +e
wine 'C:\demo_user.exe' "$uninstaller" $arg </dev/null >"$bed/transcript.txt" 2>"$bed/transcript.err"
set -e
sed 's/^/   /' "$bed/transcript.txt"
kill "$holder" 2>/dev/null || true
run cmd /c exit

echo "== afterwards"
# What stays for a reason: the held file and the directories above it; the directories that hold
# the user's saved game; the product's key, which holds the user's high scores.
app_root=${app%\\*}
expected_to_remain=("$app\\data\\levels\\level1.dat" "$app\\data\\levels" "$app\\data" "$app" "$app_root"
  'HKCU\Software\Corvel Sample')
is_expected() { local e; for e in "${expected_to_remain[@]}"; do [ "${e,,}" = "${1,,}" ] && return 0; done; return 1; }
gone=0; left=0; unexpected=0
report() {  # report PATH-OR-KEY PRESENT(0/1)
  if [ "$2" = 1 ]; then
    if is_expected "$1"; then echo "   remained  $1 (expected)"; else echo "   REMAINED  $1"; unexpected=$((unexpected + 1)); fi
    left=$((left + 1))
  else
    if is_expected "$1"; then echo "   GONE      $1 (should have stayed)"; unexpected=$((unexpected + 1)); else echo "   gone      $1"; fi
    gone=$((gone + 1))
  fi
}
while IFS= read -r path; do
  [ -e "$(unix_of "$path")" ] && report "$path" 1 || report "$path" 0
done < <(python3 - "$bed/inspect.txt" <<'PY'
import json, re, sys
section = None
for line in open(sys.argv[1], encoding="latin-1"):
    head = re.match(r"^(sharedFiles|backups|files|directories) \(", line)
    if head:
        section = head.group(1)
        continue
    if not line.startswith("  "):
        section = None
        continue
    if section in ("sharedFiles", "files", "directories"):
        m = re.match(r'^  \[\d+\] (".*")$', line.rstrip("\n"))
        if m: print(json.loads(m.group(1)))
    elif section == "backups":
        m = re.match(r'^  \[\d+\] backupPath (".*?(?<!\\)") targetPath', line)
        if m: print(json.loads(m.group(1)))
PY
)
for key in 'HKCU\Software\Corvel Sample\Settings' 'HKCU\Software\Corvel Sample' 'HKLM\Software\Corvel Sample' \
           "$uninstall_key"; do
  key_exists "$key" && report "$key" 1 || report "$key" 0
done
shared='C:\Program Files\Common Files\Corvel\corvel-common.dll'
if wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\SharedDLLs' /v "$shared" </dev/null >/dev/null 2>&1; then
  echo "   REMAINED  the SharedDLLs count of $shared"; unexpected=$((unexpected + 1))
else
  echo "   gone      the SharedDLLs count of $shared"
fi

# What must stay: the user's things and the system's file (the uninstaller restores the system's
# own when the user says Yes to the backups; a silent run, and a user who says No, keep the
# product's, which the installer left there).
must_stay() {  # must_stay DESCRIPTION TEST...
  local what=$1; shift
  if "$@"; then echo "   kept      $what"; else echo "   MISSING   $what"; unexpected=$((unexpected + 1)); fi
}
must_stay "saves\\slot1.sav (the user's, never listed)" test -f "$(unix_of "$app\\saves\\slot1.sav")"
must_stay 'HKCU\Software\Corvel Sample\Highscores (made after the install)' key_exists 'HKCU\Software\Corvel Sample\Highscores'
must_stay 'C:\windows\system32\sample-ctl.dll (a system file)' test -f "$drive/windows/system32/sample-ctl.dll"
if grep -q "the system's own" "$drive/windows/system32/sample-ctl.dll" 2>/dev/null; then
  echo "             (the system's own version, restored from the backup)"
else
  echo "             (the product's version: the backup was not restored)"
fi
pending=$(wine reg query 'HKLM\System\CurrentControlSet\Control\Session Manager' /v PendingFileRenameOperations </dev/null 2>/dev/null |
  tr -d '\r' | grep -oF "${uninstaller##*\\}" | head -1 || true)
echo "   the uninstaller scheduled for deletion at the next start of Windows: $([ -n "$pending" ] && echo yes || echo no)"
[ -n "$pending" ] || unexpected=$((unexpected + 1))
echo "   $gone listed items gone, $left remained, $unexpected unexpected"
echo "   (expected to remain: level1.dat, held open by a running program, and the directories above"
echo "    it; the product's directory, which holds the user's saved game; HKCU\\Software\\Corvel Sample,"
echo "    which holds the Highscores key the product never listed. A windowed run's Details lists these.)"
shots=$(ls "$top"/build/win32/screenshots/demo-*.png 2>/dev/null || true)
[ -n "$shots" ] && echo "== screenshots" && echo "$shots" | sed 's/^/   /'
[ $unexpected = 0 ]
