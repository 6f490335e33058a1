#!/usr/bin/env bash
# Start-up benchmark: builds Tavrel, its floor (a one-button window that
# also loads what the program must load at start: the media player with the
# sound cue, the speech library, libcurl and QtKeychain) and the bare
# one-button window in Release mode, and compares the program's start-up
# time, peak memory and private memory with the floor's (the targets) and
# the bare window's (shown, no target), median of RUNS starts each (default
# 31), on Qt's offscreen platform and on a real X display (Xvfb, started here
# when DISPLAY is unset), each with a warm and with an empty (cold) media
# plug-in registry. The three take turns in the same run under the same
# conditions. Exits 1 when a target is missed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${TAVREL_BENCH_BUILD_DIR:-$root/build-bench-startup}"
runs="${RUNS:-31}"
bash "$root/scripts/install-deps.sh"
cmake -S "$root/bench/startup" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target tavrel_startup_probe floor_window minimal_window startup_bench >/dev/null

# A fresh working directory (no settings.dat).
work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

display="${DISPLAY:-}"
if [ -z "$display" ]; then
  # Xvfb picks a free display number and writes it to the given descriptor.
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log" >&2; exit 2; }
    sleep 0.1
  done
  [ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 2; }
  display=":$(head -n1 "$work/display")"
fi

status=0
for platform in offscreen xcb; do
  for registry in warm cold; do
    label="$platform, $registry registry"
    [ "$platform" = xcb ] && label="X display (Xvfb), $registry registry"
    env QT_QPA_PLATFORM="$platform" DISPLAY="$display" \
      STARTUP_BENCH_LABEL="$label" STARTUP_BENCH_REGISTRY="$registry" \
      "$build/bin/startup_bench" "$build/bin/tavrel_startup_probe" "$build/bin/floor_window" \
      "$build/bin/minimal_window" "$work" "$runs" \
      || status=$?
    echo
  done
done
exit "$status"
