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

# Lines fit the terminal, 80 columns when there is none.
width="${COLUMNS:-}"
[[ -n "$width" ]] || { [[ -t 1 ]] && width="$(tput cols 2>/dev/null)"; } || true
[[ "$width" =~ ^[0-9]+$ ]] && ((width >= 40)) || width=80

# Ninja shortens its own lines on a terminal; elsewhere each compiled file is named by its source.
build_lines() {
  sed -E 's#^(\[[0-9]+/[0-9]+\]) Building (C|CXX) object (.*/)?CMakeFiles/[^/]+\.dir/(.*)\.o$#\1 \3\4#'
}

# CTest pads every name to the longest one and announces each start. Here a finished test is one
# line: its count, how it ended, its time, then its name. A passed test's name too long for the
# line loses its middle; any other keeps its whole name, on a line of its own when it would not
# fit. Everything else, a failed test's output and the list of failures at the end too, is passed
# on as it is.
test_lines() {
  awk -v width="$width" '
    /^ +Start +[0-9]+: / { next }
    $1 ~ /^[0-9]+\/[0-9]+$/ && $2 == "Test" && $3 ~ /^#[0-9]+:$/ && $NF == "sec" && NF >= 7 {
      status = $5
      for (i = 6; i <= NF - 2; i++) status = status " " $i
      sub(/^[. ]*/, "", status)
      head = sprintf("%7s %-6s %6ss", $1, status, $(NF - 1))
      name = $4
      room = width - 1 - length(head) - 2
      if (length(name) <= room) print head "  " name
      else if (status == "Passed" && room >= 20) {
        keep = room - 3
        print head "  " substr(name, 1, int(keep / 2)) "..." substr(name, length(name) - (keep - int(keep / 2)) + 1)
      } else print head "\n    " name
      fflush()
      next
    }
    { print; fflush() }'
}

"$root/scripts/deps.sh" --test
cmake -S "$root" -B "$build" -G Ninja "${flags[@]}" >/dev/null
if [[ -t 1 ]]; then
  cmake --build "$build"
else
  cmake --build "$build" | build_lines
fi
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" | test_lines
