#!/usr/bin/env bash
# Builds and runs the settings-load benchmark: what a settings.dat of 200,000
# members adds to building the main window at start-up, against parsing the
# same file alone (target: at most 1.5 times). Extra arguments go to the
# benchmark (e.g. --members 50000 --runs 15).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${TAVREL_BENCH_BUILD_DIR:-$here/../build-bench-settings}"
# Optimised, with assertions left on as in every other build of the core.
cmake -S "$here/settings_load" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS_RELEASE=-O2 -DCMAKE_CXX_FLAGS_RELEASE=-O2 >/dev/null
cmake --build "$build" -j4 --target settings_load_bench >/dev/null
QT_QPA_PLATFORM=offscreen "$build/settings_load_bench" "$@"
