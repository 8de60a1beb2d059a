#!/usr/bin/env bash
# The main job: installs a sample product into a throwaway Wine prefix, writes its uninstaller
# with corvel-pack, runs the real uninstaller (windowed on a virtual display, answering like a
# user, or silent with --silent) and prints what was listed, what is gone and what remained.
#
#   bash tools/demo.sh [--silent]
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
mode=windowed
[ "${1:-}" = "--silent" ] && mode=silent

bash tools/bootstrap.sh
echo "== building (win32 uninstaller, host corvel-pack)"
cmake --preset win32 >/dev/null && cmake --build --preset win32 --target corvel-uninstall demo_user holdopen >/dev/null
cmake --preset host >/dev/null && cmake --build --preset host --target corvel-pack >/dev/null

bed="$top/build/demo"
rm -rf "$bed/prefix" "$top/build/win32/screenshots"
bash tests/wine/bed.sh up "$bed"
trap 'bash "$top/tests/wine/bed.sh" down "$bed"' EXIT
eval "$(bash tests/wine/bed.sh env "$bed" | sed 's/^/export /')"
drive="$WINEPREFIX/drive_c"
run() { wine "$@" </dev/null >/dev/null 2>&1; }

echo "== installing the sample product into $WINEPREFIX"
app='C:\Program Files\Corvel Sample'
unix_app="$drive/Program Files/Corvel Sample"
common="$drive/Program Files/Common Files/Corvel"
mkdir -p "$unix_app/bin" "$unix_app/data/levels/extra" "$unix_app/data/saves" "$unix_app/logs" "$common"
echo "sample program" >"$unix_app/bin/sample.exe"
echo "read me first" >"$unix_app/bin/readme.txt"
for f in level1 level2; do echo "$f" >"$unix_app/data/levels/$f.dat"; done
echo "bonus" >"$unix_app/data/levels/extra/bonus.dat"
echo "saved game" >"$unix_app/data/saves/slot1.sav"
echo "shared code" >"$common/corvel-common.dll"
mkdir -p "$drive/windows/corvel-backup"
echo "the system's own control library" >"$drive/windows/corvel-backup/sample-ctl.dll.bak"
echo "the product's control library" >"$drive/windows/system32/sample-ctl.dll"
echo "not the product's" >"$unix_app/logs/user-notes.txt"   # made by the user: not listed
run cmd /c attrib +r "$app\\bin\\readme.txt"
run reg add 'HKCU\Software\Corvel Sample\Settings' /v Volume /t REG_DWORD /d 7 /f
run reg add 'HKCU\Software\Corvel Sample\Settings' /v Language /d en /f
run reg add 'HKCU\Software\Corvel Sample\Settings' /v UserColour /d blue /f
run reg add 'HKCU\Software\Corvel Sample\Highscores' /v Best /d 1200 /f   # made later: not listed
run reg add 'HKLM\Software\Microsoft\Windows\CurrentVersion\SharedDLLs' /v 'C:\Program Files\Common Files\Corvel\corvel-common.dll' /t REG_DWORD /d 1 /f

manifest="$bed/sample-product.json"
cat >"$manifest" <<JSON
{
  "productName": "Corvel Sample",
  "sharedFiles": ["C:\\\\Program Files\\\\Common Files\\\\Corvel\\\\corvel-common.dll"],
  "backups": [{"backupPath": "C:\\\\windows\\\\corvel-backup\\\\sample-ctl.dll.bak",
               "targetPath": "C:\\\\windows\\\\system32\\\\sample-ctl.dll",
               "fileVersion": "0.0.0.0", "writeTime": [0, 0]}],
  "files": [
    "$(echo "$app" | sed 's/\\/\\\\/g')\\\\bin\\\\sample.exe",
    "$(echo "$app" | sed 's/\\/\\\\/g')\\\\bin\\\\readme.txt",
    "$(echo "$app" | sed 's/\\/\\\\/g')\\\\data\\\\levels\\\\level1.dat",
    "$(echo "$app" | sed 's/\\/\\\\/g')\\\\data\\\\levels\\\\level2.dat",
    "$(echo "$app" | sed 's/\\/\\\\/g')\\\\data\\\\levels\\\\extra\\\\bonus.dat",
    "$(echo "$app" | sed 's/\\/\\\\/g')\\\\data\\\\saves\\\\slot1.sav",
    "$(echo "$app" | sed 's/\\/\\\\/g')\\\\data\\\\saves\\\\slot2.sav"
  ],
  "directories": [
    "$(echo "$app" | sed 's/\\/\\\\/g')\\\\bin",
    "$(echo "$app" | sed 's/\\/\\\\/g')\\\\data\\\\levels\\\\extra",
    "$(echo "$app" | sed 's/\\/\\\\/g')\\\\data\\\\levels",
    "$(echo "$app" | sed 's/\\/\\\\/g')\\\\data\\\\saves",
    "$(echo "$app" | sed 's/\\/\\\\/g')\\\\data",
    "$(echo "$app" | sed 's/\\/\\\\/g')\\\\logs"
  ],
  "registry": [
    {"key": "HKEY_CURRENT_USER\\\\Software\\\\Corvel Sample", "delete": true},
    {"key": "HKEY_CURRENT_USER\\\\Software\\\\Corvel Sample\\\\Settings", "delete": true,
     "values": ["Volume", "Language"]}
  ]
}
JSON
build/host/corvel-pack write --uninstaller build/win32/corvel-uninstall.exe --manifest "$manifest" \
  --output "$unix_app/uninst.exe"
cp build/win32/demo_user.exe build/win32/tests/support/holdopen.exe "$drive/"

echo "== what the uninstaller will remove"
build/host/corvel-pack inspect "$unix_app/uninst.exe" | sed 's/^/   /'

# A running program holds one of the files open, so it cannot be deleted.
wine 'C:\holdopen.exe' "$app\\data\\saves\\slot1.sav" </dev/null >/dev/null 2>&1 &
holder=$!
sleep 1

echo "== running the uninstaller ($mode)"
arg=""
[ "$mode" = silent ] && arg=--silent
set +e
wine 'C:\demo_user.exe' "$app\\uninst.exe" $arg </dev/null >"$bed/transcript.txt" 2>"$bed/transcript.err"
set -e
sed 's/^/   /' "$bed/transcript.txt"
kill "$holder" 2>/dev/null || true
run cmd /c exit

echo "== afterwards"
gone=0; left=0
while IFS= read -r line; do
  path=${line#*C:\\}
  unix="$drive/$(echo "$path" | tr '\\' '/')"
  if [ -e "$unix" ]; then echo "   remained  C:\\$path"; left=$((left + 1)); else echo "   gone      C:\\$path"; gone=$((gone + 1)); fi
done < <(python3 - "$manifest" <<'PY'
import json, sys
m = json.load(open(sys.argv[1]))
for p in m["sharedFiles"] + [b["backupPath"] for b in m["backups"]] + m["files"] + m["directories"]:
    print(p)
PY
)
for key in 'HKCU\Software\Corvel Sample\Settings' 'HKCU\Software\Corvel Sample'; do
  if wine reg query "$key" </dev/null >/dev/null 2>&1; then echo "   remained  $key"; left=$((left + 1)); else echo "   gone      $key"; gone=$((gone + 1)); fi
done
echo "   not listed, so kept: $([ -f "$unix_app/logs/user-notes.txt" ] && echo 'logs\user-notes.txt (present)' || echo 'logs\user-notes.txt (MISSING)'),"\
  "$(wine reg query 'HKCU\Software\Corvel Sample\Highscores' </dev/null >/dev/null 2>&1 && echo 'HKCU\...\Highscores (present)' || echo 'HKCU\...\Highscores (MISSING)')"
pending=$(wine reg query 'HKLM\System\CurrentControlSet\Control\Session Manager' /v PendingFileRenameOperations </dev/null 2>/dev/null | tr -d '\r' | grep -o 'uninst.exe' | head -1 || true)
echo "   uninst.exe scheduled for deletion at the next start of Windows: $([ -n "$pending" ] && echo yes || echo no)"
echo "   $gone listed items gone, $left remained"
echo "   (expected to remain: slot1.sav, held open by a running program, and so data\\saves and data;"
echo "    logs, which holds a file the product never listed; HKCU\\Software\\Corvel Sample, which"
echo "    holds the Highscores key the product never listed. A windowed run's Details lists these.)"
shots=$(ls "$top"/build/win32/screenshots/demo-*.png 2>/dev/null || true)
[ -n "$shots" ] && echo "== screenshots" && echo "$shots" | sed 's/^/   /'
exit 0
