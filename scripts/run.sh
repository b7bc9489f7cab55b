#!/usr/bin/env bash
# Installs what is missing, builds Hinoteku and starts it from its own
# directory, where data.mdb lives. Rebuilding never touches that directory's data.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
home="${HINOTEKU_HOME:-$HOME/.local/share/hinoteku}"

"$root/scripts/deps.sh"
cmake -S "$root" -B "$root/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DHINOTEKU_TESTS=OFF -DHINOTEKU_BENCH=OFF >/dev/null
cmake --build "$root/build-release" --target hinoteku
mkdir -p "$home"
# Replaces only the program; data.mdb beside it stays as it is.
install -m 755 "$root/build-release/hinoteku" "$home/hinoteku.new"
mv -f "$home/hinoteku.new" "$home/hinoteku"
exec "$home/hinoteku"
