#!/usr/bin/env bash
# Builds one libFuzzer target (fuzz/fuzz_<name>.cpp) with clang, coverage,
# AddressSanitizer and UndefinedBehaviorSanitizer in its own build folder and
# runs it for a bounded time or number of inputs.
#
#     scripts/fuzz.sh <target> [seconds]      e.g. scripts/fuzz.sh fuzz_cleanup 60
#     WENDRA_FUZZ_RUNS=1000000 scripts/fuzz.sh fuzz_gguf   (a number of inputs instead)
#
# The corpus grows in <build>/corpus/<target> (seeded from fuzz/seeds/<target>
# when present); a crashing or slow input is written to <build>/artifacts/.
# fuzz/options/<target>, when present, holds more libFuzzer options for that
# target (one a line, e.g. a larger -max_len for the model formats). Any
# sanitizer report stops the run. Exits non-zero when the fuzzer found a fault.
set -euo pipefail
cd "$(dirname "$0")/.."
target="${1:?usage: scripts/fuzz.sh <target> [seconds]}"
seconds="${2:-60}"
BUILD_DIR="${WENDRA_FUZZ_BUILD_DIR:-build-fuzz}"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"

# Configured every time: a folder made before UBSan was added is brought up to date.
CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DWENDRA_FUZZ=ON -DWENDRA_BENCH=OFF -DWENDRA_SANITIZE=fuzzer-no-link,address,undefined >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target "$target"

corpus="$BUILD_DIR/corpus/$target"
artifacts="$BUILD_DIR/artifacts"
mkdir -p "$corpus" "$artifacts"
dirs=("$corpus")
if [ -d "fuzz/seeds/$target" ]; then dirs+=("fuzz/seeds/$target"); fi
options=(-max_len=8192)
if [ -f "fuzz/options/$target" ]; then
  while IFS= read -r line; do
    [ -n "$line" ] && options+=("$line")
  done < "fuzz/options/$target"
fi
if [ -n "${WENDRA_FUZZ_RUNS:-}" ]; then
  limit=(-runs="$WENDRA_FUZZ_RUNS")
  echo "[fuzz] running $target for $WENDRA_FUZZ_RUNS inputs"
else
  limit=(-max_total_time="$seconds")
  echo "[fuzz] running $target for ${seconds}s"
fi

# halt_on_error: an UndefinedBehaviorSanitizer report is a fault like a crash.
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
# -timeout: one input taking over 10 s counts as a hang.
"$BUILD_DIR/fuzz/$target" "${limit[@]}" -timeout=10 "${options[@]}" \
  -print_final_stats=1 -artifact_prefix="$artifacts/$target-" "${dirs[@]}"
