#!/usr/bin/env bash
# Runs the real program on a private X server, as a person at the screen would:
# every message box is read through the accessibility bus and answered with
# Return; a main window that stays up with no message box is ended by SIGTERM.
#   drive_program.sh OUT_DIR SECONDS PROGRAM [ARGS...]
# Leaves in OUT_DIR: status (exit status of the program), message.N (the text
# of each box, in order), mainwindow (the main window was shown), terminated
# (this script ended the program), timeout (it had to be killed), stdout, stderr.
set -uo pipefail

if [[ "${1:-}" == "--inner" ]]; then
  shift
  out="$1" seconds="$2"
  shift 2
  "$@" >"$out/stdout" 2>"$out/stderr" &
  pid=$!
  deadline=$((SECONDS + seconds))
  count=0
  quiet_since=""
  a11y=""

  # Every text under the accessible node, one per line.
  walk() {
    local bus="$1" path="$2" depth="$3" name kids child
    name=$(gdbus call --address "$a11y" --dest "$bus" --object-path "$path" \
      --method org.freedesktop.DBus.Properties.Get org.a11y.atspi.Accessible Name 2>/dev/null)
    name="${name#"(<'"}"
    name="${name%"'>,)"}"
    [[ -n "$name" ]] && printf '%b\n' "$name"
    ((depth > 6)) && return
    kids=$(gdbus call --address "$a11y" --dest "$bus" --object-path "$path" \
      --method org.a11y.atspi.Accessible.GetChildren 2>/dev/null)
    for child in $(grep -o "'/org/a11y/atspi/accessible/[0-9]*'" <<<"$kids" | tr -d "'"); do
      walk "$bus" "$child" $((depth + 1))
    done
  }

  read_box() {
    local bus
    [[ -n "$a11y" ]] || a11y=$(gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
      --method org.a11y.Bus.GetAddress 2>/dev/null | sed "s/^('//; s/',)$//")
    for bus in $(gdbus call --address "$a11y" --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.ListNames 2>/dev/null | grep -o "':1\.[0-9]*'" | tr -d "'"); do
      walk "$bus" /org/a11y/atspi/accessible/root 0
    done
  }

  while kill -0 "$pid" 2>/dev/null; do
    if ((SECONDS >= deadline)); then
      touch "$out/timeout"
      kill -KILL "$pid" 2>/dev/null
      break
    fi
    box=$(xdotool search --onlyvisible --name '^メッセージ$' 2>/dev/null | head -n 1)
    if [[ -n "$box" ]]; then
      # The accessibility bus may not know the box's texts yet on a busy
      # machine: read again until its buttons show too, for a few seconds.
      for _ in $(seq 1 25); do
        sleep 0.2
        read_box >"$out/message.$count"
        (($(grep -c . "$out/message.$count") >= 3)) && break
      done
      count=$((count + 1))
      xdotool windowfocus --sync "$box" 2>/dev/null
      xdotool key Return 2>/dev/null
      # Waits for the box to go before looking for the next one.
      for _ in $(seq 1 50); do
        xdotool search --onlyvisible --name '^メッセージ$' 2>/dev/null | grep -qx "$box" || break
        sleep 0.1
      done
      quiet_since=""
      continue
    fi
    if xdotool search --onlyvisible --name '^Hinoteku' >/dev/null 2>&1; then
      touch "$out/mainwindow"
      [[ -n "$quiet_since" ]] || quiet_since=$SECONDS
      if ((SECONDS - quiet_since >= 2)); then
        touch "$out/terminated"
        kill -TERM "$pid" 2>/dev/null
      fi
    fi
    sleep 0.1
  done
  wait "$pid"
  echo $? >"$out/status"
  exit 0
fi

out="$1"
mkdir -p "$out"
# A display of its own, picked by the server, so parallel runs never meet;
# one that does not answer is replaced.
xvfb=""
for attempt in 1 2 3; do
  : >"$out/display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$out/display" >>"$out/xvfb.log" 2>&1 &
  xvfb=$!
  for _ in $(seq 1 100); do
    [[ -s "$out/display" ]] && break
    sleep 0.05
  done
  if [[ -s "$out/display" ]]; then
    export DISPLAY=":$(head -n 1 "$out/display")"
    for _ in $(seq 1 20); do
      xdotool getdisplaygeometry >/dev/null 2>&1 && break 2
      sleep 0.1
    done
  fi
  echo "attempt $attempt: display ${DISPLAY:-none} did not answer" >>"$out/xvfb.log"
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  xvfb=""
done
if [[ -z "$xvfb" ]]; then
  echo "Xvfb did not start" >&2
  exit 3
fi
export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
dbus-run-session -- bash "$0" --inner "$@" 2>"$out/session.log"
rc=$?
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
exit "$rc"
