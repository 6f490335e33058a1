#!/usr/bin/env bash
# Builds and runs the chat history benchmark on the real chat screen: the
# worst entries a reply at the client's 2 MiB limit can hold, appended at the
# narrowest window, against an ordinary 4 KB reply, and a small reply right
# after each; the slowest of 12 replies of words at the limit in one visit;
# a small reply after a full history is narrowed; and a 1 MiB line with no
# break point against a 1 MiB line of ordinary words, at 800 x 600. All in
# the same run. Extra arguments go to the benchmark (e.g. --runs 5).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${TAVREL_BENCH_BUILD_DIR:-$here/../build-bench-chat-history}"
cmake -S "$here/chat_history" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS_RELEASE=-O2 -DCMAKE_CXX_FLAGS_RELEASE=-O2 >/dev/null
cmake --build "$build" -j"$(nproc)" --target chat_history_bench >/dev/null
QT_QPA_PLATFORM=offscreen "$build/chat_history_bench" "$@"
