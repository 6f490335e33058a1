#!/usr/bin/env bash
# Installs what is missing, builds Tavrel twice (a normal build and one with
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs the whole test
# suite on each, inside a private D-Bus session with a keyring and a virtual
# display. First of all, the Windows branch of the code must still compile.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/check-windows.sh"

build_and_test() {
  local dir=$1; shift
  cmake -S "$root" -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  bash "$root/scripts/with-test-session.sh" \
    ctest --test-dir "$dir" -j"$jobs" --output-on-failure --timeout 600
}

build_and_test "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$root/tests/lsan.supp" \
  build_and_test "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DTAVREL_SANITIZE=ON
