#!/usr/bin/env bash
# Renders the app icon's PNG sizes from mossferry.svg (rsvg-convert, Debian's librsvg2-bin).
# The PNGs are kept in the repository, so a build needs no SVG renderer; run this after
# changing the SVG.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 32 48 64 128 256; do
  mkdir -p "${size}x${size}"
  rsvg-convert -w "$size" -h "$size" mossferry.svg -o "${size}x${size}/mossferry.png"
done
