#!/usr/bin/env bash
# Renders every window and settings tab with sample data into
# docs/screenshots/*.png, on a private X server (scripts/with-desktop.sh).
# Extra arguments pick pages: overlay chord-popup popover format-editor
# onboarding settings.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${WENDRA_BUILD_DIR:-build}"
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  ./scripts/build.sh
fi
cmake --build "$BUILD_DIR" --target wendra-ui-gallery
OUT="$PWD/docs/screenshots"
mkdir -p "$OUT"
# The gallery keeps its data in memory; a private HOME keeps the desktop's
# own settings (fonts, icon theme) from changing the pictures.
HOME_DIR=$(mktemp -d /tmp/wendra-shots.XXXXXX)
trap 'rm -rf "$HOME_DIR"' EXIT
HOME="$HOME_DIR" XDG_CONFIG_HOME="$HOME_DIR/.config" \
  ./scripts/with-desktop.sh "$BUILD_DIR/src/ui/wendra-ui-gallery" "$OUT" "$@"
