#!/usr/bin/env bash
# Installs what is missing, builds Hinoteku with its tests and runs every test.
#   scripts/test.sh             the ordinary build
#   scripts/test.sh --sanitize  the same tests built with AddressSanitizer and
#                               UndefinedBehaviorSanitizer; any report fails
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
case "$#:${1:-}" in
  0:) ;;
  1:--sanitize)
    build="$root/build-sanitize"
    flags=(-DCMAKE_BUILD_TYPE=Debug -DHINOTEKU_SANITIZE=ON -DHINOTEKU_BENCH=OFF)
    export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:${ASAN_OPTIONS:-}"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
    ;;
  *)
    echo "usage: scripts/test.sh [--sanitize]" >&2
    exit 2
    ;;
esac

"$root/scripts/deps.sh" --test
cmake -S "$root" -B "$build" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
