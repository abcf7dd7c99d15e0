#!/usr/bin/env bash
# Renders the PNG sizes of the application icon from ../wendra.svg (run after
# changing the drawing; the PNGs are checked in so that builds need no SVG
# renderer). Needs rsvg-convert (librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")"
for n in 16 22 24 32 48 64 128 256; do
  mkdir -p "${n}x${n}"
  rsvg-convert -w "$n" -h "$n" ../wendra.svg -o "${n}x${n}/wendra.png"
done
