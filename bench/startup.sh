#!/usr/bin/env bash
# Start-up benchmark: builds Tavrel and a minimal Qt Widgets program in
# Release mode and compares their start-up time and peak memory (median of
# RUNS starts each, default 15). Exits 1 when a target is missed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${TAVREL_BENCH_BUILD_DIR:-$root/build-bench-startup}"
runs="${RUNS:-15}"
bash "$root/scripts/install-deps.sh"
cmake -S "$root/bench/startup" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target tavrel_startup_probe minimal_window startup_bench >/dev/null

# A fresh working directory (no settings.dat); no display needed.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen
"$build/bin/startup_bench" "$build/bin/tavrel_startup_probe" "$build/bin/minimal_window" "$work" "$runs"
