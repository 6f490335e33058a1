#!/usr/bin/env bash
# Builds and runs the chat history benchmark: appending a 1 MiB line with no
# break point to the history of the real chat screen, against a 1 MiB line of
# ordinary words, in the same run. Extra arguments go to the benchmark
# (e.g. --runs 5).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${TAVREL_BENCH_BUILD_DIR:-$here/../build-bench-chat-history}"
cmake -S "$here/chat_history" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS_RELEASE=-O2 -DCMAKE_CXX_FLAGS_RELEASE=-O2 >/dev/null
cmake --build "$build" -j"$(nproc)" --target chat_history_bench >/dev/null
QT_QPA_PLATFORM=offscreen "$build/chat_history_bench" "$@"
