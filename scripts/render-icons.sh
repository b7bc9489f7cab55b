#!/usr/bin/env bash
# Renders the icon's PNG sizes from data/icons/scalable after the drawing changes, and the raw
# pixels of the sizes the program compiles in as its window icon. They are kept in the repository,
# so building and installing need no SVG renderer. Needs rsvg-convert (librsvg2-bin) and
# ImageMagick's convert, both in scripts/deps.sh --test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
id=io.github.hinoteku.Hinoteku
for size in 16 32 48 64 128 256; do
  dir="$root/data/icons/${size}x${size}"
  mkdir -p "$dir"
  rsvg-convert -w "$size" -h "$size" "$root/data/icons/scalable/$id.svg" -o "$dir/$id.png"
  ((size > 64)) || convert "$dir/$id.png" -depth 8 RGBA:"$dir/$id.rgba"
done
