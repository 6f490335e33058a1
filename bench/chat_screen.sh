#!/usr/bin/env bash
# Builds and runs the chat screen benchmark: Enter in the message field to the
# reply handed to speech, against the same request made by the client alone;
# and the event loop's timer lateness while requests are in flight.
# Extra arguments go to the benchmark (e.g. --runs 100).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${TAVREL_BENCH_BUILD_DIR:-$here/../build-bench-chat-screen}"
cmake -S "$here/chat_screen" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS_RELEASE=-O2 -DCMAKE_CXX_FLAGS_RELEASE=-O2 >/dev/null
cmake --build "$build" -j"$(nproc)" --target chat_screen_bench >/dev/null
QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES="qt.multimedia*=false" \
  "$build/chat_screen_bench" "$@"
