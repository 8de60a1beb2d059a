#!/usr/bin/env bash
# The Wine test bed: a throwaway prefix inside the build tree, one wine server kept up for the
# whole test run, and a virtual display for windowed tests.
#
#   bed.sh up DIR [ARCH [VERSION]]  make DIR/prefix from a pristine template (made once, kept in DIR/template),
#                     start the server and Xvfb; DIR/display holds the display name
#   bed.sh down DIR   stop the server (it saves the registry) and Xvfb
#   bed.sh env DIR    print the environment lines that run a program in the bed
#
# CORVEL_BED_DIR, when set, replaces DIR (the version matrix points a whole test run at a bed of
# its own that way). CORVEL_WINE_VERSION (win95 ... win10) sets the Windows version that Wine
# reports in the prefix (HKCU\Software\Wine, Version); unset, VERSION or else Wine's default stays.
# CORVEL_WINE_ARCH is win32 or win64: a 64-bit prefix, where 32-bit programs see the registry's
# 32-bit view and SysWOW64; unset, ARCH (the build's own: win64 for the 64-bit build) or win32. CORVEL_BED_TEMPLATES, when set, is where the pristine
# templates are kept, one per architecture, so that several beds share them.
set -euo pipefail
action=$1
dir=${CORVEL_BED_DIR:-$2}
dir=$(mkdir -p "$dir" && cd "$dir" && pwd)
arch=${CORVEL_WINE_ARCH:-${3:-win32}}
case "$arch" in win32|win64) ;; *) echo "bed: CORVEL_WINE_ARCH must be win32 or win64" >&2; exit 2 ;; esac
version=${CORVEL_WINE_VERSION:-${4:-}}
# Always explicit: with wine64 installed, a prefix without WINEARCH would become 64-bit.
export WINEPREFIX="$dir/prefix" WINEDEBUG=-all WINEARCH=$arch WINEDLLOVERRIDES="mscoree,mshtml="
templates=${CORVEL_BED_TEMPLATES:-$dir}
if [ "$arch" = win32 ]; then template="$templates/template"; else template="$templates/template-$arch"; fi

stop_server() {
  if [ -d "$WINEPREFIX" ]; then wineserver -k >/dev/null 2>&1 || true; fi
}

stop_display() {
  if [ -f "$dir/xvfb.pid" ]; then
    kill "$(cat "$dir/xvfb.pid")" >/dev/null 2>&1 || true
    rm -f "$dir/xvfb.pid"
  fi
}

make_template() {
  mkdir -p "$templates"
  # Beds that share templates may start at once: one makes it, the others wait.
  exec 9>"$template.lock"
  flock 9
  if [ -f "$template/.ready" ]; then exec 9>&-; return 0; fi
  rm -rf "$template"
  WINEPREFIX="$template" wineboot -i >/dev/null 2>&1 </dev/null
  # No window manager runs on the virtual display: let Wine manage its own windows, which also
  # saves the 2-second wait on every hidden or destroyed window.
  WINEPREFIX="$template" wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 </dev/null
  WINEPREFIX="$template" wineserver -w
  touch "$template/.ready"
  exec 9>&-
}

start_display() {
  stop_display
  local fifo="$dir/display.fd"
  rm -f "$fifo" "$dir/display"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo" >"$dir/xvfb.log" 2>&1 </dev/null &
  echo $! >"$dir/xvfb.pid"
  for _ in $(seq 100); do
    [ -s "$fifo" ] && break
    sleep 0.05
  done
  [ -s "$fifo" ] || { echo "bed: Xvfb did not start" >&2; exit 1; }
  echo ":$(tr -dc 0-9 <"$fifo")" >"$dir/display"
}

case "$action" in
  up)
    stop_server
    make_template
    rm -rf "$WINEPREFIX"
    cp -a "$template" "$WINEPREFIX"
    start_display
    export DISPLAY
    DISPLAY=$(cat "$dir/display")
    wineserver -p </dev/null >/dev/null 2>&1
    if [ -n "$version" ]; then
      wine reg add 'HKCU\Software\Wine' /v Version /d "$version" /f </dev/null >/dev/null 2>&1
    fi
    echo "$arch $version" >"$dir/windows"
    # The first wine process starts services that inherit its output and never exit.
    wine cmd /c exit </dev/null >/dev/null 2>&1
    ;;
  down)
    stop_server
    stop_display
    ;;
  env)
    echo "WINEPREFIX=$WINEPREFIX"
    echo "WINEDEBUG=$WINEDEBUG"
    echo "WINEARCH=$WINEARCH"
    [ -n "${CORVEL_BED_DIR:-}" ] && echo "CORVEL_BED_DIR=$dir"
    echo "WINEDLLOVERRIDES=$WINEDLLOVERRIDES"
    [ -f "$dir/display" ] && echo "DISPLAY=$(cat "$dir/display")"
    ;;
  *)
    echo "usage: bed.sh up|down|env DIR" >&2
    exit 2
    ;;
esac
