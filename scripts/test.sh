#!/usr/bin/env bash
# Sets up, builds and runs every test: unit tests headless, desktop tests on a
# private Xvfb + PulseAudio session. Extra arguments go to ctest (e.g. -L x11).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh
BUILD_DIR="${WENDRA_BUILD_DIR:-build}"
# Real Whisper weights (tiny.en) for the speech tests, converted once and cached.
if [ -x scripts/fetch-model.sh ]; then
  WENDRA_TEST_MODEL="$(./scripts/fetch-model.sh)"
  export WENDRA_TEST_MODEL
fi
exec ./scripts/with-desktop.sh ctest --test-dir "$BUILD_DIR" --output-on-failure -j 2 "$@"
