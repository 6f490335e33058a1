#!/usr/bin/env bash
# Builds and runs the chat request benchmark: one request through the worker
# against the same request made by the curl tool, and the cost of a long
# conversation. Extra arguments go to the benchmark (e.g. --runs 50).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${TAVREL_BENCH_BUILD_DIR:-$here/../build-bench-chat}"
command -v curl >/dev/null || { echo "the curl tool is needed for the baseline" >&2; exit 1; }
# Optimised, with assertions left on as in every other build of the core.
cmake -S "$here/chat_request" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS_RELEASE=-O2 -DCMAKE_CXX_FLAGS_RELEASE=-O2 >/dev/null
cmake --build "$build" -j"$(nproc)" --target chat_request_bench >/dev/null
QT_QPA_PLATFORM=offscreen "$build/chat_request_bench" "$@"
