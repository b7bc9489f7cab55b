#!/usr/bin/env bash
prog="$1"; w=/tmp/speed-perf/$2; b=/work/wt/speed/build-perf
rm -rf "$w"; mkdir -p "$w/p" "$w/xdg" "$w/run" "$w/s"; chmod 700 "$w/run"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$w/display" 2>/dev/null & xp=$!; trap 'kill $xp' EXIT
for _ in $(seq 100); do [[ -s "$w/display" ]] && break; sleep 0.05; done
export DISPLAY=":$(tr -d '[:space:]' <"$w/display")" XDG_CONFIG_HOME="$w/xdg" XDG_RUNTIME_DIR="$w/run" QT_QPA_PLATFORM=xcb
cp /tmp/speed-perf/n1000000/data.mdb "$w/p/"; cp "$prog" "$w/p/hinoteku"
"$b/bench/hinoteku_onscreen" --rounds 1 --floor "$b/bench/hinoteku_floor" --output "$w/prog.log" -- "$w/p/hinoteku" > "$w/out" 2>&1 & op=$!
i=0; while kill -0 $op 2>/dev/null; do xwd -root -silent > "$w/s/$(printf %03d $i).xwd" 2>/dev/null || import -window root "$w/s/$(printf %03d $i).png"; i=$((i+1)); sleep 0.1; done
wait $op && echo ok || echo FAIL
