#!/usr/bin/env bash
# Builds and runs the chat screen benchmark: Enter in the message field to the
# reply handed to speech (with the key read from a real keyring, and from
# memory), each against its floor (the cue restarted twice, the key read from
# the same store and the same request by the client on a thread of its own
# while the event loop waits, as the window's does); shown too, with no
# target, the in-memory road against the client alone and the keyring road
# against the in-memory road plus the key read alone; and the event loop's
# timer lateness while requests are in flight. It runs inside a private
# keyring session of its own unless it is in one already.
#
# The road's median moves from one process to the next (where the scheduler
# puts each thread), so it measures in several processes, one after another,
# and prints one table of their pooled runs.
#
#   bash bench/chat_screen.sh [--processes P] [--runs N]
#
# P defaults to 5, N (runs per process) to 30.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
processes=5
runs=30
while [ $# -gt 0 ]; do
  case "$1" in
    --processes) processes="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    *) echo "usage: $0 [--processes P] [--runs N]" >&2; exit 2 ;;
  esac
done
build="${TAVREL_BENCH_BUILD_DIR:-$here/../build-bench-chat-screen}"
cmake -S "$here/chat_screen" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS_RELEASE=-O2 -DCMAKE_CXX_FLAGS_RELEASE=-O2 >/dev/null
cmake --build "$build" -j"$(nproc)" --target chat_screen_bench >/dev/null
session=()
if [ -z "${TAVREL_TEST_KEYRING_PASSWORD:-}" ]; then
  session=(bash "$here/../scripts/with-test-session.sh")
fi
samples="$(mktemp -d)"
trap 'rm -rf "$samples"' EXIT
files=()
for ((i = 1; i <= processes; i++)); do
  QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES="qt.multimedia*=false" \
    "${session[@]}" "$build/chat_screen_bench" --runs "$runs" --samples "$samples/$i"
  files+=("$samples/$i")
done
"$build/chat_screen_bench" --pool "${files[@]}"
