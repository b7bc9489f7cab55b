#!/usr/bin/env bash
# Renders the icon's PNG sizes from data/icons/scalable after the drawing changes; the PNGs are
# kept in the repository, so building and installing need no SVG renderer. Needs rsvg-convert
# (librsvg2-bin, in scripts/deps.sh --test).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
id=io.github.hinoteku.Hinoteku
for size in 16 32 48 64 128 256; do
  mkdir -p "$root/data/icons/${size}x${size}"
  rsvg-convert -w "$size" -h "$size" "$root/data/icons/scalable/$id.svg" \
    -o "$root/data/icons/${size}x${size}/$id.png"
done
