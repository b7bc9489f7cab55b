#!/usr/bin/env bash
# Installs the Debian packages that Hinoteku needs and this machine lacks.
#   scripts/deps.sh          what building and running need
#   scripts/deps.sh --test   also what the tests and benchmarks need
#   scripts/deps.sh --perf   also what scripts/perf.sh measures and profiles with
# The options may be given together.
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-qpa-plugins qt6-translations-l10n
  libsqlcipher-dev libssl-dev libfontconfig-dev fonts-ipafont-gothic fonts-noto-color-emoji
  libical-dev)
for arg in "$@"; do
  case "$arg" in
    --test)
      packages+=(libgtest-dev libgmock-dev libbenchmark-dev sqlcipher xvfb xauth xdotool imagemagick
        ncal clang libclang-rt-14-dev dbus-daemon at-spi2-core libglib2.0-bin python3-pyatspi
        desktop-file-utils appstream librsvg2-bin x11-utils
        calcurse khal python3-icalendar python3-recurring-ical-events python3-vobject orca
        speech-dispatcher espeak-ng
        libfaketime radicale python3-bcrypt python3-passlib python3-caldav vdirsyncer)
      ;;
    --perf)
      packages+=(libbenchmark-dev xvfb libxcb1-dev libxcb-damage0-dev libxcb-xtest0-dev calcurse
        gnuplot-nox python3 linux-perf valgrind)
      ;;
    *) echo "usage: $0 [--test] [--perf]" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
((${#missing[@]})) || exit 0

sudo=()
[[ "$(id -u)" -eq 0 ]] || sudo=(sudo)
# sudo clears the environment, so the frontend is set on the far side of it: apt asks nothing.
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
