#!/usr/bin/env bash
# The Wine test bed: a throwaway prefix inside the build tree, one wine server kept up for the
# whole test run, and a virtual display for windowed tests.
#
#   bed.sh up DIR     make DIR/prefix from a pristine template (made once, kept in DIR/template),
#                     start the server and Xvfb; DIR/display holds the display name
#   bed.sh down DIR   stop the server (it saves the registry) and Xvfb
#   bed.sh env DIR    print the environment lines that run a program in the bed
set -euo pipefail
action=$1
dir=$(mkdir -p "$2" && cd "$2" && pwd)
export WINEPREFIX="$dir/prefix" WINEDEBUG=-all WINEARCH=win32 WINEDLLOVERRIDES="mscoree,mshtml="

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
  local template="$dir/template"
  [ -f "$template/.ready" ] && return 0
  rm -rf "$template"
  WINEPREFIX="$template" wineboot -i >/dev/null 2>&1 </dev/null
  # No window manager runs on the virtual display: let Wine manage its own windows, which also
  # saves the 2-second wait on every hidden or destroyed window.
  WINEPREFIX="$template" wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 </dev/null
  WINEPREFIX="$template" wineserver -w
  touch "$template/.ready"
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
    cp -a "$dir/template" "$WINEPREFIX"
    start_display
    export DISPLAY
    DISPLAY=$(cat "$dir/display")
    wineserver -p </dev/null >/dev/null 2>&1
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
    echo "WINEDLLOVERRIDES=$WINEDLLOVERRIDES"
    [ -f "$dir/display" ] && echo "DISPLAY=$(cat "$dir/display")"
    ;;
  *)
    echo "usage: bed.sh up|down|env DIR" >&2
    exit 2
    ;;
esac
