#!/usr/bin/env bash
# Installs what is missing, builds Hinoteku, installs it with its menu entry and icons, and starts
# it from its own directory, where data.mdb lives. Rebuilding never touches that directory's data.
#   scripts/run.sh                 build, install and start
#   scripts/run.sh --install-only  build and install, without starting
#   scripts/run.sh --program FILE  install FILE, a program built already, instead of building
#   scripts/run.sh --uninstall     remove the program, its command, menu entry, icons and metainfo;
#                                  data.mdb and everything else beside the program stay
#   scripts/run.sh --help          print this and exit
# The program goes to $HINOTEKU_HOME (~/.local/share/hinoteku unless set), the command hinoteku
# to ~/.local/bin as a link to it, the menu entry, icons and metainfo under $XDG_DATA_HOME
# (~/.local/share unless set).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
home="${HINOTEKU_HOME:-$HOME/.local/share/hinoteku}"
share="${XDG_DATA_HOME:-$HOME/.local/share}"
bin="$HOME/.local/bin"
id=io.github.hinoteku.Hinoteku

usage() {
  sed -n '4,9s/^# \{0,1\}//p' "$0"
}
misuse() {
  usage >&2
  exit 2
}

start=1 uninstall=0 program=""
while (($#)); do
  case "$1" in
    --install-only) start=0 ;;
    --uninstall) uninstall=1 ;;
    --help | -h)
      usage
      exit 0
      ;;
    --program)
      (($# >= 2)) || misuse
      program="$2"
      shift
      ;;
    *) misuse ;;
  esac
  shift
done
if ((uninstall)) && { ((!start)) || [[ -n "$program" ]]; }; then misuse; fi

# What the desktop reads, each as destination and source.
desktop_files() {
  printf '%s\n' "$share/applications/$id.desktop" "$root/data/$id.desktop.in"
  printf '%s\n' "$share/metainfo/$id.metainfo.xml" "$root/data/$id.metainfo.xml"
  local dir
  for dir in "$root"/data/icons/*/; do
    dir="${dir%/}"
    local size="${dir##*/}" ext=png
    [[ "$size" == scalable ]] && ext=svg
    printf '%s\n' "$share/icons/hicolor/$size/apps/$id.$ext" "$dir/$id.$ext"
  done
}

# The program's path as the value of Exec: quoted where it holds a character the desktop would
# otherwise read as a separator, then escaped as a string of the entry. A % would have to be
# written %%, which GLib's launchers do not undo when they look for the program.
exec_value() {
  local p="$1"
  if [[ "$p" == *[$'\n\r\t%']* ]]; then
    echo "run.sh: the desktop's menu cannot start a program whose path holds %, a tab or a" \
      "line break: $p; set HINOTEKU_HOME to another folder" >&2
    exit 1
  fi
  case "$p" in
    *[[:space:]\"\'\\\>\<\~\|\&\;\$\*\?\#\(\)\`]*)
      p="${p//\\/\\\\}"
      p="${p//\"/\\\"}"
      p="${p//\`/\\\`}"
      p="${p//\$/\\\$}"
      p="\"$p\""
      ;;
  esac
  printf '%s' "${p//\\/\\\\}"
}

# A desktop without these tools reads the folders as they are.
refresh_caches() {
  if command -v update-desktop-database >/dev/null && [[ -d "$share/applications" ]]; then
    update-desktop-database -q "$share/applications" ||
      echo "run.sh: update-desktop-database failed; the menu may show the change only later" >&2
  fi
  if command -v gtk-update-icon-cache >/dev/null && [[ -d "$share/icons/hicolor" ]]; then
    gtk-update-icon-cache -f -t -q "$share/icons/hicolor" ||
      echo "run.sh: gtk-update-icon-cache failed; the icon may show only later" >&2
  fi
}

# The command on PATH is a link to the installed program. A file of that name that is not such a
# link was put there by someone else and stays.
link_command() {
  local target="$1" link="$bin/hinoteku"
  if [[ -e "$link" && ! -L "$link" ]]; then
    echo "run.sh: $link is not a link made by this script and stays as it is;" \
      "start Hinoteku with $target" >&2
    return 0
  fi
  mkdir -p "$bin"
  ln -sfn -- "$target" "$link"
  echo "The command hinoteku is a link in $bin to $target."
  case ":$PATH:" in
    *":$bin:"* | *":$bin/:"*) ;;
    *)
      # A user's ~/.profile from Debian adds the folder at login once it exists; root's does not.
      if grep -qs '\.local/bin' "$HOME/.profile"; then
        echo "$bin is not on your PATH yet: your ~/.profile puts it there at your next login."
      else
        echo "$bin is not on your PATH: add it there, or start Hinoteku with $link."
      fi
      ;;
  esac
}

# Only a link to this installation's program goes; one to another installation stays.
unlink_command() {
  local target="$1" link="$bin/hinoteku"
  [[ -L "$link" ]] || return 0
  if [[ "$(readlink -- "$link")" == "$target" ]]; then
    rm -f -- "$link"
    echo "The command hinoteku ($link) is removed."
  else
    echo "$link leads to $(readlink -- "$link"), another installation, and stays."
  fi
}

if ((uninstall)); then
  rm -f "$home/hinoteku" "$home/hinoteku.new"
  unlink_command "$(realpath -ms -- "$home")/hinoteku"
  mapfile -t files < <(desktop_files)
  for ((i = 0; i < ${#files[@]}; i += 2)); do rm -f "${files[i]}"; done
  refresh_caches
  echo "Hinoteku's program, menu entry, icons and metainfo are removed."
  # Only an empty folder goes: data.mdb and anything else beside the program stay.
  if rmdir "$home" 2>/dev/null; then
    echo "Its folder $home held nothing else and is removed too."
  elif [[ -e "$home/data.mdb" ]]; then
    echo "Your data stays in $home/data.mdb, with everything else in $home."
    echo "Installing again finds it there; delete that folder yourself once you no longer need it."
  elif [[ -d "$home" ]]; then
    echo "$home holds no data.mdb; what else it holds stays there."
  fi
  password="${XDG_CONFIG_HOME:-$HOME/.config}/hinoteku/hinoteku/password"
  [[ ! -e "$password" ]] || echo "The password file stays at $password."
  exit 0
fi

if [[ -z "$program" ]]; then
  "$root/scripts/deps.sh"
  cmake -S "$root" -B "$root/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DHINOTEKU_TESTS=OFF -DHINOTEKU_BENCH=OFF >/dev/null
  cmake --build "$root/build-release" --target hinoteku
  program="$root/build-release/hinoteku"
fi
[[ -f "$program" && -x "$program" ]] || { echo "run.sh: no program at $program" >&2; exit 1; }

# The menu entry starts the program by its absolute path.
home="$(realpath -ms -- "$home")"
command="$(exec_value "$home/hinoteku")"
mkdir -p "$home"
# Replaces only the program; data.mdb beside it stays as it is.
install -m 755 "$program" "$home/hinoteku.new"
mv -f "$home/hinoteku.new" "$home/hinoteku"

mapfile -t files < <(desktop_files)
for ((i = 0; i < ${#files[@]}; i += 2)); do
  dest="${files[i]}" src="${files[i + 1]}"
  mkdir -p "$(dirname "$dest")"
  if [[ "$src" == *.desktop.in ]]; then
    entry="$(<"$src")"
    # Quoted, so that an & in the path stays itself.
    printf '%s\n' "${entry//@EXEC@/"$command"}" >"$dest.new"
    chmod 644 "$dest.new"
  else
    install -m 644 "$src" "$dest.new"
  fi
  mv -f "$dest.new" "$dest"
done
refresh_caches
echo "Hinoteku is installed in $home and in the desktop's menu ($share/applications/$id.desktop)."
link_command "$home/hinoteku"

((start)) || exit 0
exec "$home/hinoteku"
