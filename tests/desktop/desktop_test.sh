#!/usr/bin/env bash
# The desktop entry, icons and metainfo, and what scripts/run.sh installs and uninstalls, checked
# with the desktop's own tools. Each case runs in a temporary HOME of its own.
#   desktop_test.sh CASE SOURCE_DIR PROGRAM
set -euo pipefail
case_name="$1" root="$2" program="$3"
id=io.github.hinoteku.Hinoteku
sizes=(16x16 32x32 48x48 64x64 128x128 256x256)

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_DATA_DIRS HINOTEKU_HOME
export HOME="$work/home"
share="$HOME/.local/share"
mkdir -p "$HOME"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Installs into HOME and $1 without starting, and keeps what run.sh printed in $work/out.
install_into() {
  HINOTEKU_HOME="$1" "$root/scripts/run.sh" --install-only --program "${2:-$program}" >"$work/out" ||
    fail "run.sh --install-only failed: $(cat "$work/out")"
}

desktop_files() {
  echo "$share/applications/$id.desktop"
  echo "$share/metainfo/$id.metainfo.xml"
  echo "$share/icons/hicolor/scalable/apps/$id.svg"
  for size in "${sizes[@]}"; do echo "$share/icons/hicolor/$size/apps/$id.png"; done
}

case "$case_name" in
  MetainfoValidates)
    appstreamcli validate --no-net "$root/data/$id.metainfo.xml"
    grep -q "<id>$id</id>" "$root/data/$id.metainfo.xml" || fail "the metainfo's id is not $id"
    grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$root/data/$id.metainfo.xml" ||
      fail "the metainfo does not launch $id.desktop"
    ;;

  InstalledEntryValidates)
    # A folder name with the characters the entry must quote or escape.
    home="$work/my data & \$money \"quoted\" back\\slash"
    install_into "$home"
    entry="$share/applications/$id.desktop"
    desktop-file-validate "$entry"
    grep -qx "Icon=$id" "$entry" || fail "the entry names another icon"
    grep -qx "Categories=Office;Calendar;" "$entry" || fail "the entry's categories"
    grep -qx "MimeType=text/calendar;" "$entry" || fail "the entry does not open calendar files"
    for key in 'Name' 'Name\[ja\]' 'Comment' 'Comment\[ja\]'; do
      grep -q "^$key=." "$entry" || fail "the entry has no $key"
    done
    # The entry starts the installed program: a stand-in that notes where it runs from and what
    # it was given, one line each.
    # shellcheck disable=SC2016 # the stand-in expands these itself
    printf '#!/bin/sh\nprintf "%%s\\n" "$0" "$@" >"$(dirname "$0")/started.new"\nmv "$(dirname "$0")/started.new" "$(dirname "$0")/started"\n' >"$work/stand-in"
    chmod +x "$work/stand-in"
    install_into "$home" "$work/stand-in"
    # From the menu, with no file; then as a file manager opens a calendar file with it.
    calendar="$work/my plans & more.ics"
    printf 'BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nEND:VCALENDAR\r\n' >"$calendar"
    for given in none "$calendar"; do
      rm -f "$home/started"
      if [[ "$given" == none ]]; then
        timeout 60 gio launch "$entry" || fail "gio cannot start the entry"
        expected="$home/hinoteku"
      else
        timeout 60 gio launch "$entry" "$given" || fail "gio cannot start the entry with a file"
        expected="$home/hinoteku"$'\n'"$given"
      fi
      for ((i = 0; i < 600; i++)); do
        [[ -s "$home/started" ]] && break
        sleep 0.1
      done
      [[ "$(cat "$home/started" 2>/dev/null)" == "$expected" ]] ||
        fail "the entry started '$(cat "$home/started" 2>/dev/null)', not '$expected'"
    done
    # The desktop offers it for calendar files.
    offered="$(gio mime text/calendar 2>&1)" || true
    grep -qF "$id.desktop" <<<"$offered" || fail "the desktop does not offer the entry for text/calendar: $offered"
    ;;

  InstallPutsEverythingBesideTheData)
    home="$work/hinoteku"
    mkdir -p "$home"
    printf 'entries' >"$home/data.mdb"
    install_into "$home"
    install_into "$home"  # once more over the first
    { [[ -x "$home/hinoteku" ]] && cmp -s "$program" "$home/hinoteku"; } || fail "the program is not installed"
    [[ "$(cat "$home/data.mdb")" == entries ]] || fail "installing changed data.mdb"
    while read -r f; do [[ -s "$f" ]] || fail "$f is not installed"; done < <(desktop_files)
    for size in "${sizes[@]}"; do
      [[ "$(identify -format %wx%h "$share/icons/hicolor/$size/apps/$id.png")" == "$size" ]] ||
        fail "the $size icon has another size"
    done
    cmp -s "$root/data/$id.metainfo.xml" "$share/metainfo/$id.metainfo.xml" || fail "the metainfo differs"
    grep -q "$home" "$work/out" || fail "run.sh does not say where it installed: $(cat "$work/out")"
    # The command hinoteku leads to the installed program, and run.sh says where it is.
    [[ -L "$HOME/.local/bin/hinoteku" && "$(readlink "$HOME/.local/bin/hinoteku")" == "$home/hinoteku" ]] ||
      fail "$HOME/.local/bin/hinoteku does not lead to $home/hinoteku"
    grep -qF "$HOME/.local/bin" "$work/out" || fail "run.sh does not name the command's folder: $(cat "$work/out")"
    # A command of that name that someone else put there stays.
    rm "$HOME/.local/bin/hinoteku"
    printf 'mine' >"$HOME/.local/bin/hinoteku"
    install_into "$home"
    [[ "$(cat "$HOME/.local/bin/hinoteku")" == mine ]] || fail "installing replaced another hinoteku command"
    # Where the tool is installed, the desktop's icon cache knows the new icon.
    if command -v gtk-update-icon-cache >/dev/null; then
      [[ -s "$share/icons/hicolor/icon-theme.cache" ]] || fail "the icon cache is not refreshed"
    fi
    ;;

  UninstallKeepsTheData)
    home="$work/hinoteku"
    install_into "$home"
    printf 'entries' >"$home/data.mdb"
    printf 'recent' >"$home/data.mdb-wal"
    printf 'mine' >"$home/notes.txt"
    # Another program's files in the same folders.
    printf 'other' >"$share/applications/other.desktop"
    printf 'other' >"$share/icons/hicolor/48x48/apps/other.png"
    for pass in first second; do
      HINOTEKU_HOME="$home" "$root/scripts/run.sh" --uninstall >"$work/out" ||
        fail "run.sh --uninstall failed ($pass time)"
      [[ ! -e "$home/hinoteku" ]] || fail "the program is still there"
      while read -r f; do [[ ! -e "$f" ]] || fail "$f is still there"; done < <(desktop_files)
      [[ "$(cat "$home/data.mdb")" == entries && "$(cat "$home/data.mdb-wal")" == recent &&
        "$(cat "$home/notes.txt")" == mine ]] || fail "uninstalling touched the data folder"
      [[ -e "$share/applications/other.desktop" && -e "$share/icons/hicolor/48x48/apps/other.png" ]] ||
        fail "uninstalling removed another program's files"
      grep -qF "$home/data.mdb" "$work/out" || fail "run.sh does not say where the data stays: $(cat "$work/out")"
      [[ ! -e "$HOME/.local/bin/hinoteku" && ! -L "$HOME/.local/bin/hinoteku" ]] || fail "the command is still there"
      if [[ "$pass" == first ]]; then
        grep -qF "$HOME/.local/bin/hinoteku" "$work/out" || fail "run.sh does not say the command is removed: $(cat "$work/out")"
      fi
    done
    # A command that leads to another installation stays.
    other="$work/other"
    install_into "$other"
    install_into "$home"
    HINOTEKU_HOME="$other" "$root/scripts/run.sh" --uninstall >"$work/out"
    [[ "$(readlink "$HOME/.local/bin/hinoteku")" == "$home/hinoteku" ]] ||
      fail "uninstalling one installation removed the command of another"
    # With nothing left beside it, the folder itself goes.
    empty="$work/empty"
    install_into "$empty"
    HINOTEKU_HOME="$empty" "$root/scripts/run.sh" --uninstall >"$work/out"
    [[ ! -e "$empty" ]] || fail "an empty program folder stays"
    ;;

  RunScriptHelp)
    # Asked for, the usage goes to standard output; after a wrong option, to standard error.
    status=0
    "$root/scripts/run.sh" --help >"$work/out" 2>"$work/err" || status=$?
    [[ "$status" == 0 ]] || fail "run.sh --help exited $status"
    grep -q -- '--uninstall' "$work/out" || fail "run.sh --help printed no usage: $(cat "$work/out")"
    [[ ! -s "$work/err" ]] || fail "run.sh --help wrote on standard error: $(cat "$work/err")"
    status=0
    "$root/scripts/run.sh" --no-such-option >"$work/out" 2>"$work/err" || status=$?
    [[ "$status" == 2 ]] || fail "run.sh exited $status after a wrong option"
    grep -q -- '--uninstall' "$work/err" || fail "run.sh printed no usage after a wrong option"
    [[ ! -e "$HOME/.local" ]] || fail "run.sh installed something when asked for its usage"
    ;;

  IconsMatchTheDrawing)
    # The PNG sizes are rendered from the SVG; one that was not redrawn after a change shows here.
    for size in "${sizes[@]}"; do
      rsvg-convert -w "${size%x*}" -h "${size#*x}" "$root/data/icons/scalable/$id.svg" -o "$work/$size.png"
      differing="$(compare -metric AE -fuzz 10% "$work/$size.png" "$root/data/icons/$size/$id.png" null: 2>&1)" ||
        true
      [[ "$differing" == 0 ]] || fail "data/icons/$size differs from the SVG in $differing pixels (scripts/render-icons.sh)"
      raw="$root/data/icons/$size/$id.rgba"
      if [[ -e "$raw" ]]; then
        convert "$root/data/icons/$size/$id.png" -depth 8 RGBA:"$work/$size.rgba"
        cmp -s "$work/$size.rgba" "$raw" || fail "$raw holds other pixels than its PNG (scripts/render-icons.sh)"
      fi
    done
    # The program's window icon is compiled from these.
    for size in 16x16 32x32 48x48 64x64; do
      [[ -e "$root/data/icons/$size/$id.rgba" ]] || fail "data/icons/$size has no raw pixels"
    done
    ;;

  WindowCarriesTheIcon)
    # The program runs from a folder of its own, where it makes its data.mdb.
    mkdir -p "$work/program"
    cp "$program" "$work/program/hinoteku"
    cat >"$work/probe.sh" <<'EOF'
#!/usr/bin/env bash
set -u
touch "$1/probe-ran"
# A real window, whatever platform the tests around it were given.
QT_QPA_PLATFORM=xcb "$1/hinoteku" &
pid=$!
window="$(timeout 60 xdotool search --sync --name '^Hinoteku Ver1\.00$' | head -1)"
if [[ -n "$window" ]]; then
  xprop -id "$window" WM_CLASS >"$1/class"
  xprop -id "$window" -notype 32c _NET_WM_ICON >"$1/icon"
fi
kill "$pid"
wait "$pid"
exit 0
EOF
    chmod +x "$work/probe.sh"
    # Only when the X server itself did not start does it run again.
    for _ in 1 2; do
      xvfb-run -a -s "-screen 0 1024x768x24" "$work/probe.sh" "$work/program" >"$work/out" 2>&1 || true
      [[ -e "$work/program/probe-ran" ]] && break
    done
    [[ -s "$work/program/icon" ]] || fail "no window came up: $(cat "$work/out")"
    wm_class="$(grep -oP '^StartupWMClass=\K.*' "$root/data/$id.desktop.in")"
    grep -qF "= \"$wm_class\", \"$wm_class\"" "$work/program/class" ||
      fail "the window's class $(cat "$work/program/class") is not the entry's $wm_class"
    # _NET_WM_ICON holds width, height and the pixels (0xAARRGGBB) of each size in turn; each must
    # show the icon theme's PNG of that size.
    for size in 16x16 32x32 48x48 64x64; do
      convert "$root/data/icons/$size/$id.png" -depth 8 RGBA:"$work/$size.rgba"
    done
    python3 - "$work/program/icon" "$work" <<'PY'
import sys

numbers = [int(n) for n in open(sys.argv[1]).read().split("=", 1)[1].replace(",", " ").split()]
found = []
i = 0
while i + 1 < len(numbers):
    w, h = numbers[i], numbers[i + 1]
    found.append(f"{w}x{h}")
    pixels = numbers[i + 2 : i + 2 + w * h]
    i += 2 + w * h
    try:
        rgba = open(f"{sys.argv[2]}/{w}x{h}.rgba", "rb").read()
    except OSError:
        continue
    for p, argb in enumerate(pixels):
        r, g, b, a = rgba[4 * p : 4 * p + 4]
        shown = [(argb >> 16) & 255, (argb >> 8) & 255, argb & 255, argb >> 24]
        # Qt premultiplies on the way, which rounds the colour of faint pixels.
        slack = 0 if a == 0 else 1 + 255 // a
        if shown[3] != a or (a and max(abs(s - e) for s, e in zip(shown, (r, g, b))) > slack):
            sys.exit(f"FAIL: the window's {w}x{h} icon at pixel {p} is {shown}, not {[r, g, b, a]}")
if found != ["16x16", "32x32", "48x48", "64x64"]:
    sys.exit(f"FAIL: the window's icon has the sizes {found or 'none'}")
PY
    ;;

  *) fail "no case $case_name" ;;
esac
echo "ok: $case_name"
