#!/usr/bin/env bash
# Builds one libFuzzer target (fuzz/fuzz_<name>.cpp) with clang, coverage and
# AddressSanitizer in its own build folder and runs it for a bounded time.
#
#     scripts/fuzz.sh <target> [seconds]      e.g. scripts/fuzz.sh fuzz_cleanup 60
#
# The corpus grows in build-fuzz/corpus/<target> (seeded from
# fuzz/seeds/<target> when present); a crashing or slow input is written to
# build-fuzz/artifacts/. Exits non-zero when the fuzzer found a fault.
set -euo pipefail
cd "$(dirname "$0")/.."
target="${1:?usage: scripts/fuzz.sh <target> [seconds]}"
seconds="${2:-60}"
BUILD_DIR="${WENDRA_FUZZ_BUILD_DIR:-build-fuzz}"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"

if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DWENDRA_FUZZ=ON -DWENDRA_BENCH=OFF -DWENDRA_SANITIZE=fuzzer-no-link,address
fi
cmake --build "$BUILD_DIR" -j "$(nproc)" --target "$target"

corpus="$BUILD_DIR/corpus/$target"
artifacts="$BUILD_DIR/artifacts"
mkdir -p "$corpus" "$artifacts"
dirs=("$corpus")
if [ -d "fuzz/seeds/$target" ]; then dirs+=("fuzz/seeds/$target"); fi

echo "[fuzz] running $target for ${seconds}s"
# -timeout: one input taking over 10 s counts as a hang.
"$BUILD_DIR/fuzz/$target" -max_total_time="$seconds" -timeout=10 -max_len=8192 \
  -print_final_stats=1 -artifact_prefix="$artifacts/$target-" "${dirs[@]}"
