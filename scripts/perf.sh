#!/usr/bin/env bash
# Measures Hinoteku's speed and memory and prints one table: start to first
# frame under Xvfb beside a bare Qt window and calcurse (and with data.mdb out
# of the page cache), the key derivation, peak memory at start and after a
# session of use, clicks timed on screen beside the bare window's, and the
# window and save benchmarks on 1,000,000 entries.
#
#   scripts/perf.sh            measure and print the table
#   scripts/perf.sh --plot     also write the plot to docs/startup.png
#   RUNS=20 scripts/perf.sh    start-ups per case and on-screen rounds (default 20, at least 10)
#
# Work files (databases, calcurse data, results) live in $PERF_WORK, by
# default /tmp/hinoteku-perf; the generated databases are kept there for the
# next run. Nothing here runs in CI; a full run takes about four to six minutes.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
work="${PERF_WORK:-/tmp/hinoteku-perf}"
build="$root/build-perf"
runs="${RUNS:-20}"
plot=0
for arg in "$@"; do
  case "$arg" in
    --plot) plot=1 ;;
    *) echo "usage: $0 [--plot]" >&2; exit 2 ;;
  esac
done
((runs >= 10)) || { echo "RUNS must be at least 10" >&2; exit 2; }

# What building and measuring need; whatever is missing is installed.
bash "$root/scripts/deps.sh" --perf

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHINOTEKU_TESTS=OFF >/dev/null
ninja -C "$build" hinoteku hinoteku_bench hinoteku_gendb hinoteku_floor hinoteku_firstframe \
  hinoteku_onscreen >/dev/null

mkdir -p "$work"
# A private display; Xvfb picks a free number and writes it to fd 3.
xvfb_pid=""
cleanup() {
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
  rm -f "$work/display"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [[ -s "$work/display" ]] && break
  sleep 0.05
done
[[ -s "$work/display" ]] || { echo "Xvfb did not start; see $work/xvfb.log" >&2; exit 1; }
display=":$(tr -d '[:space:]' <"$work/display")"

png="$work/startup.png"
if ((plot)); then png="$root/docs/startup.png"; fi
python3 "$root/scripts/perf-measure.py" --root "$root" --build "$build" --work "$work" \
  --display "$display" --runs "$runs" --png "$png"
