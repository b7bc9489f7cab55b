#!/usr/bin/env bash
# Times Hinoteku's sync with a CalDAV calendar beside vdirsyncer's on the
# same calendar of one Radicale (started on 127.0.0.1 by the benchmark with
# its own storage, stopped by its PID): the first sync of 10,000 events up
# and down, a sync with nothing changed, one change each way, and the main
# window's longest wait while a first sync runs in its background.
#
#   scripts/syncbench.sh                  every case
#   EVENTS=1000 scripts/syncbench.sh      a smaller calendar
#   ROUNDS=7 BIG_ROUNDS=3 UP_ROUNDS=1 CASES=down,still scripts/syncbench.sh
#   CASES=up UP_CLIENTS=ours,bodies scripts/syncbench.sh
#                                         the upload by ours and by vdirsyncer
#                                         sending our resources only (minimal:
#                                         vdirsyncer with the bench's own files)
#   UP_WINDOW=1                           our uploads one at a time (default 4 out at once)
#   HINOTEKU_RADICALE_PROFILE=FILE        Radicale under cProfile, into FILE
#   HINOTEKU_RADICALE_LOG=info            Radicale's log level (warning)
#
# The first sync up of 10,000 takes Radicale several minutes per client (each
# PUT costs it more as the calendar grows); a full run takes about 40 minutes.
# Work files live in $PERF_WORK/sync (default /tmp/hinoteku-perf/sync).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
work="${PERF_WORK:-/tmp/hinoteku-perf}/sync"
build="$root/build-perf"

bash "$root/scripts/deps.sh" --test --perf

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHINOTEKU_TESTS=OFF >/dev/null
ninja -C "$build" hinoteku_syncbench >/dev/null

echo "Hinoteku sync benchmark, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "Machine: nproc $(nproc), $(uname -r); radicale $(dpkg-query -W -f='${Version}' radicale), vdirsyncer $(dpkg-query -W -f='${Version}' vdirsyncer)"
echo "Load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
TZ=Asia/Tokyo "$build/bench/hinoteku_syncbench" --work "$work" --events "${EVENTS:-10000}" \
  --rounds "${ROUNDS:-5}" --big-rounds "${BIG_ROUNDS:-3}" --up-rounds "${UP_ROUNDS:-1}" \
  --up-clients "${UP_CLIENTS:-ours,minimal,bodies}" ${UP_WINDOW:+--up-window "$UP_WINDOW"} --cases "${CASES:-up,down,still,change,window}" 2> >(grep -v XDG_RUNTIME_DIR >&2)
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
