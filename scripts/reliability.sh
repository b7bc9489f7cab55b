#!/usr/bin/env bash
# Runs the long versions of the fault-injection tests, the sync's against a
# Radicale of their own, and prints their figures as one table (Markdown),
# the one docs/reliability.md shows.
#   scripts/reliability.sh
# HINOTEKU_TRIALS (default 200) sets the trials of the repeated faults,
# HINOTEKU_FUZZ_SECONDS (default 600) the time of the fuzzer, HINOTEKU_SEED
# repeats the random kills of an earlier run. Exit status 1 when any test
# failed or the fuzzer found anything; the table is printed all the same.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-reliability"
trials="${HINOTEKU_TRIALS:-200}"
fuzz_seconds="${HINOTEKU_FUZZ_SECONDS:-600}"

"$root/scripts/deps.sh" --test || exit 1
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHINOTEKU_BENCH=OFF >/dev/null || exit 1
cmake --build "$build" --target hinoteku_widget_tests hinoteku_logic_tests >/dev/null || exit 1

figures="$(mktemp)"
log="$build/reliability.log"
trap 'rm -f "$figures"' EXIT
status=0
echo "Running the fault-injection tests with $trials trials (log: $log) ..." >&2
HINOTEKU_TRIALS="$trials" HINOTEKU_FIGURES="$figures" QT_QPA_PLATFORM=offscreen \
  "$build/tests/hinoteku_widget_tests" --gtest_filter='*Reliability*' >"$log" 2>&1 || status=1
grep -E '^\[  PASSED  \] [0-9]+ tests|^ *[0-9]+ FAILED TESTS?$' "$log" >&2
grep -E '^\[  FAILED  \] .*\([0-9]+ ms\)$' "$log" >&2

# The sync's rows: the real program against Radicale on 127.0.0.1, killed or
# left by its server at random moments, then one whole sync; a wrong
# password and servers that answer badly.
sync_rows='CalDav.AKilledSync*:CalDav.AServerStoppedMidSync*:CalDav.AStoppedServer*'
sync_rows+=':CalDav.AWrongStoredPassword*:*CalDavBadServer.*'
sync_log="$build/reliability-sync.log"
echo "Running the sync's fault rows with $trials trials (log: $sync_log) ..." >&2
HINOTEKU_TRIALS="$trials" HINOTEKU_FIGURES="$figures" \
  "$build/tests/hinoteku_logic_tests" --gtest_filter="$sync_rows" >"$sync_log" 2>&1 || status=1
grep -E '^\[  PASSED  \] [0-9]+ tests|^ *[0-9]+ FAILED TESTS?$|^\[  SKIPPED \] [0-9]+ tests' "$sync_log" >&2
grep -E '^\[  FAILED  \] .*\([0-9]+ ms\)$' "$sync_log" >&2
# Without Radicale the rows skip: that is no measurement.
if grep -qE '^\[  SKIPPED \] [0-9]+ test' "$sync_log"; then
  echo "the sync's rows were skipped (Radicale or python3-caldav missing)" >&2
  status=1
fi

echo "Fuzzing for $fuzz_seconds s ..." >&2
fuzz_line="$("$root/scripts/fuzz.sh" "$fuzz_seconds" 2>&1 | tee "$build/fuzz-summary.log" | grep '^fuzz:')" || status=1
if [[ "$fuzz_line" =~ fuzz:\ ([0-9]+)\ runs.*\ ([0-9]+)\ findings ]]; then
  printf 'bad stored data (libFuzzer, %s s)\t%s\t0\t0\t-1\t-1\t-1\t%s findings\n' \
    "$fuzz_seconds" "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}" >>"$figures"
else
  printf 'bad stored data (libFuzzer, %s s)\t0\t0\t0\t-1\t-1\t-1\tthe fuzzer did not run\n' "$fuzz_seconds" >>"$figures"
fi

echo
echo "Measured $(date -u +%Y-%m-%d) on $(nproc) cores, HINOTEKU_TRIALS=$trials."
echo
awk -F'\t' '
  function add(col, v) { if (v >= 0) { sum[key, col] += v; seen[key, col] = 1 } }
  function show(col) { return seen[key, col] ? sum[key, col] : "—" }
  {
    key = $1
    if (!(key in order)) { order[key] = ++n; keys[n] = key }
    sum[key, 2] += $2
    add(3, $3); add(4, $4); add(5, $5); add(6, $6); add(7, $7)
    if ($8 != "" && index(notes[key], $8) == 0) notes[key] = notes[key] (notes[key] == "" ? "" : "; ") $8
  }
  END {
    print "| fault injected | trials | entries lost | entries half-written | files changed | messages shown | notes |"
    print "|---|---:|---:|---:|---:|---:|---|"
    for (i = 1; i <= n; i++) {
      key = keys[i]
      told = seen[key, 6] ? show(7) " of " show(6) : "—"
      printf "| %s | %s | %s | %s | %s | %s | %s |\n", key, sum[key, 2], show(3), show(4), show(5), told, notes[key]
    }
  }' "$figures"
exit "$status"
