#!/usr/bin/env bash
# Sets up, builds and starts Wendra in the current desktop session.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh
exec "${WENDRA_BUILD_DIR:-build}/src/app/main/wendra" "$@"
