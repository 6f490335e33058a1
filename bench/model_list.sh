#!/usr/bin/env bash
# Builds and runs the model list benchmark: a press of the settings screen's
# model button to the list shown with the focus on its first model, for
# 50,000 models and for the most a reply at the client's limit holds,
# against the same fetch of 100 models, in the same run. Extra arguments go
# to the benchmark (e.g. --runs 5).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${TAVREL_BENCH_BUILD_DIR:-$here/../build-bench-model-list}"
cmake -S "$here/model_list" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS_RELEASE=-O2 -DCMAKE_CXX_FLAGS_RELEASE=-O2 >/dev/null
cmake --build "$build" -j"$(nproc)" --target model_list_bench >/dev/null
QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES="qt.multimedia*=false" "$build/model_list_bench" "$@"
