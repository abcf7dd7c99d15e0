#!/usr/bin/env bash
# Builds Wendra with a sanitizer into its own folder and runs the whole test
# suite under it (desktop tests on the private Xvfb + PulseAudio session).
# Left out: the end-to-end tests (they time a real dictation, which a
# sanitizer build makes several times slower) and the package checks (they
# build and test the plain release package in build/, nothing sanitized).
# Any report fails the run.
#
#   scripts/sanitize.sh asan [ctest arguments]   AddressSanitizer + UBSan, build-asan/
#   scripts/sanitize.sh tsan [ctest arguments]   ThreadSanitizer, build-tsan/
#
# ctest arguments narrow the run (-R, -L); WENDRA_BUILD_TARGETS then saves
# building the rest. WENDRA_JOBS / WENDRA_TEST_JOBS: build / test parallelism.
#
# Only Wendra's code and tests are instrumented (whisper.cpp, Qt and the system
# libraries are not). The suppression files in scripts/sanitizers/ may name
# third-party libraries only, never our own code: a report from our code is
# fixed, not suppressed.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"

KIND="${1:-}"
shift || true
case "$KIND" in
  asan) SANITIZE="address,undefined"; BUILD_DIR="${WENDRA_BUILD_DIR:-build-asan}" ;;
  tsan) SANITIZE="thread"; BUILD_DIR="${WENDRA_BUILD_DIR:-build-tsan}" ;;
  *) echo "usage: scripts/sanitize.sh asan|tsan [ctest arguments]" >&2; exit 2 ;;
esac

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
export CCACHE_NOHASHDIR=1
JOBS="${WENDRA_JOBS:-$(nproc)}"
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DWENDRA_SANITIZE="$SANITIZE" -DWENDRA_BENCH=OFF
fi
# WENDRA_BUILD_TARGETS="a b" builds only those (a quick check of a few tests
# with -R); the default builds everything, as the whole suite needs.
if [ -n "${WENDRA_BUILD_TARGETS:-}" ]; then
  # shellcheck disable=SC2086
  cmake --build "$BUILD_DIR" -j "$JOBS" --target $WENDRA_BUILD_TARGETS
else
  cmake --build "$BUILD_DIR" -j "$JOBS"
fi

# Real Whisper weights for the speech tests (converted by the plain build's
# wendra-cli if there is one, else by this one).
if [ -z "${WENDRA_TEST_MODEL:-}" ]; then
  if [ -x build/src/cli/wendra-cli ]; then
    WENDRA_TEST_MODEL="$(./scripts/fetch-model.sh)"
  else
    WENDRA_TEST_MODEL="$(WENDRA_BUILD_DIR="$BUILD_DIR" ./scripts/fetch-model.sh)"
  fi
  export WENDRA_TEST_MODEL
fi

SUPP="$ROOT/scripts/sanitizers"
common="print_stacktrace=1:halt_on_error=1"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0:strict_string_checks=0:$common"
export LSAN_OPTIONS="suppressions=$SUPP/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="suppressions=$SUPP/ubsan.supp:$common"
# Helper processes are started with fork + exec (QProcess): the child runs
# no code of ours before exec. The C library calls that uninstrumented
# libraries (Qt, GLib, ggml) make are not checked (ignore_noninstrumented_modules):
# their own locking is invisible to the sanitizer, so every memcpy of a
# network buffer in Qt or of a tensor block in ggml was a race to look up in
# the suppressions, and a model download under test ran for minutes.
# Their synchronisation (threads, mutexes) is still followed.
export TSAN_OPTIONS="suppressions=$SUPP/tsan.supp:second_deadlock_stack=1:die_after_fork=0:ignore_noninstrumented_modules=1:$common"

# Qt Test ends a test function after 5 minutes; a sanitized dictation on a
# compositor can take longer.
export QTEST_FUNCTION_TIMEOUT="${QTEST_FUNCTION_TIMEOUT:-1500000}"

runner=()
if [ "$KIND" = tsan ]; then
  # ThreadSanitizer's fixed memory layout clashes with the kernel's wide
  # address randomisation on recent kernels; run without it.
  runner=(setarch "$(uname -m)" -R)
fi

# Sanitizer builds run slower: give every test more time.
exec "${runner[@]}" ./scripts/with-desktop.sh \
  ctest --test-dir "$BUILD_DIR" --output-on-failure -j "${WENDRA_TEST_JOBS:-2}" \
  --timeout 900 -E '^(e2e|package)/' "$@"
