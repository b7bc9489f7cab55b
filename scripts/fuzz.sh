#!/usr/bin/env bash
# Fuzzes the functions that turn stored rows and settings into what the
# windows show, with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer.
#   scripts/fuzz.sh [SECONDS]    default 600 (ten minutes)
# Prints one line "fuzz: N runs, M findings"; findings are kept in
# build-fuzz/findings/ and exit status is 1 when there is any. Each finding
# becomes a row of the table in tests/reliability/stored_data_test.cpp.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-600}"
build="$root/build-fuzz"
mkdir -p "$build/corpus" "$build/findings"

"$root/scripts/deps.sh" --test
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DHINOTEKU_FUZZ=ON -DHINOTEKU_TESTS=OFF -DHINOTEKU_BENCH=OFF >/dev/null
cmake --build "$build" --target display_fuzz

# Seeds: the shapes of what the program stores.
printf '\x00\x06\x00予定内容 【2004年04月06日】' >"$build/corpus/seed-header"
printf '\x02\x041000\x042400' >"$build/corpus/seed-time"
printf '\x04-2147483630' >"$build/corpus/seed-colour"
printf '\x05\x01\x064500.5' >"$build/corpus/seed-twips"

log="$build/fuzz.log"
status=0
ASAN_OPTIONS="detect_leaks=0:${ASAN_OPTIONS:-}" UBSAN_OPTIONS="print_stacktrace=1:${UBSAN_OPTIONS:-}" \
  "$build/fuzz/display_fuzz" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=4096 \
  -artifact_prefix="$build/findings/" "$build/corpus" >"$log" 2>&1 || status=$?
runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
findings=$(find "$build/findings" -type f | wc -l)
echo "fuzz: ${runs:-0} runs in ${seconds} s, ${findings} findings"
if ((findings > 0 || status != 0)); then
  tail -n 40 "$log"
  exit 1
fi
