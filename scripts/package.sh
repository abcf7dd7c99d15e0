#!/usr/bin/env bash
# Builds the Debian package: build/wendra_<version>_<arch>.deb.
#
#     scripts/package.sh           every x86-64 CPU variant of the speech
#                                  engine, in build-package/ (cold: see
#                                  docs/ARCHITECTURE.md for the time it takes)
#     scripts/package.sh --test    only x64, haswell and this processor's own,
#                                  in build/package-test/; the package stays
#                                  there (the test run's package checks use it)
#
# Each kind has its own build folder, configured once and rebuilt
# incrementally (ccache shares objects with the other builds). The last line
# printed is the path of the package.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=full
case "${1:-}" in
  "") ;;
  --test) mode=test ;;
  *) echo "usage: scripts/package.sh [--test]" >&2; exit 2 ;;
esac

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
export CCACHE_NOHASHDIR=1
if [ "$mode" = test ]; then
  BUILD_DIR="${WENDRA_PACKAGE_TEST_BUILD_DIR:-${WENDRA_BUILD_DIR:-build}/package-test}"
  VARIANTS="x64;haswell;host"
else
  BUILD_DIR="${WENDRA_PACKAGE_BUILD_DIR:-build-package}"
  VARIANTS=""  # all of them
fi

log() { echo "[package] $*" >&2; }

if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DWENDRA_CPU_VARIANTS=ON "-DWENDRA_CPU_VARIANT_LIST=$VARIANTS" -DWENDRA_BENCH=OFF >&2
fi
# Only what the package holds; the CPU modules come with the programs.
cmake --build "$BUILD_DIR" -j "$(nproc)" --target wendra wendra-cli wendra_man >&2

# The manual pages are part of the package: a build without scdoc must not
# make one silently without them.
if [ ! -f "$BUILD_DIR/docs/man/wendra.1.gz" ]; then
  log "the manual pages were not built: install scdoc (scripts/setup.sh)"
  exit 1
fi

rm -f "$BUILD_DIR"/wendra_*.deb
(cd "$BUILD_DIR" && cpack -G DEB >&2)
deb=$(ls "$BUILD_DIR"/wendra_*.deb)
if [ "$mode" = full ]; then
  mkdir -p build
  rm -f build/wendra_*.deb
  cp "$deb" build/
  deb="build/$(basename "$deb")"
fi
log "built $deb"
echo "$deb"
