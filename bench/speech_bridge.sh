#!/usr/bin/env bash
# Builds and runs the speech bridge benchmark: the cost to the caller of one
# call of the speech-dispatcher bridge (it only queues the text; a fake
# speech-dispatcher takes it), against the least hand-off of a text to a
# speaking thread and against one call of the recording stand-in (it appends
# the text to a file), measured in turns in the same process.
# Extra arguments go to the benchmark (e.g. --calls 20000).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${TAVREL_BENCH_BUILD_DIR:-$here/../build-bench-speech-bridge}"
cmake -S "$here/speech_bridge" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS_RELEASE=-O2 -DCMAKE_CXX_FLAGS_RELEASE=-O2 >/dev/null
cmake --build "$build" -j"$(nproc)" --target speech_bridge_bench >/dev/null
"$build/speech_bridge_bench" "$@"
