#!/usr/bin/env bash
# Builds the JSON reader fuzz target with clang (libFuzzer, ASan, UBSan)
# against the JSON reader and the service-reply readers alone and runs it.
#   fuzz/run.sh [seconds]     default 60
# Exits non-zero when the build fails or the fuzzer finds a crash, a leak,
# undefined behaviour or a broken round trip. Findings land in fuzz/build/.
set -euo pipefail

seconds="${1:-60}"
case "$seconds" in
  ''|*[!0-9]*) echo "usage: $0 [seconds]" >&2; exit 2 ;;
esac

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="$here/build"
mkdir -p "$build/corpus" "$build/findings"

cxx="${CXX_FUZZ:-$(command -v clang++-14 || command -v clang++)}"
"$cxx" -std=c++17 -g -O1 -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Wall -Wextra -Werror \
  -I "$root/src" \
  "$here/json_reader_fuzz.cpp" "$root/src/settings/Json.cpp" "$root/src/settings/JsonCursor.cpp" \
  "$root/src/chat/ServiceReply.cpp" \
  -o "$build/json_reader_fuzz"

# The seeds stay as they are; the fuzzer grows its own corpus in build/.
cp -n "$here"/seeds/* "$build/corpus/" 2>/dev/null || true

export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1"
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1"
cd "$build"
./json_reader_fuzz \
  -max_total_time="$seconds" \
  -max_len=4096 \
  -timeout=10 \
  -rss_limit_mb=2048 \
  -dict="$here/json.dict" \
  -artifact_prefix="$build/findings/" \
  -print_final_stats=1 \
  "$build/corpus"
