#!/usr/bin/env bash
# Builds the OpenAI-compatible server the formatting tests talk to: the
# server of the PyPI package llama-cpp-python (written by others, built here
# from its source distribution, which compiles its own llama.cpp) in a
# virtual environment cached outside the repository. A second run only checks
# the cache.
#
# Prints ONLY the path of the environment's python on standard output
# (scripts/test.sh captures it); progress goes to standard error.
#
#   WENDRA_CACHE                  cache folder (default: ~/.cache/wendra)
#   CMAKE_BUILD_PARALLEL_LEVEL    compile jobs (default 2; the cold build took
#                                 25 minutes wall, 12.5 CPU-minutes, on a busy
#                                 2-core machine, see docs/SPEED.md)
set -euo pipefail

VERSION="0.3.36"
CACHE="${WENDRA_CACHE:-$HOME/.cache/wendra}"
VENV="$CACHE/llm-server/llama-cpp-python-$VERSION"
STAMP="$VENV/.built"

log() { echo "[fetch-llm-server] $*" >&2; }

if [ -f "$STAMP" ] && "$VENV/bin/python" -c "import llama_cpp.server" >/dev/null 2>&1; then
  echo "$VENV/bin/python"
  exit 0
fi

rm -rf "$VENV"
mkdir -p "$(dirname "$VENV")"
python3 -m venv "$VENV"
log "building llama-cpp-python $VERSION with its server from source (several minutes, once)"
start=$(date +%s)
# Only the library and its server: no multimodal helper, no examples or tests.
CMAKE_ARGS="-DLLAVA_BUILD=OFF -DLLAMA_BUILD_TESTS=OFF -DLLAMA_BUILD_EXAMPLES=OFF -DGGML_OPENMP=OFF" \
CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-2}" \
  "$VENV/bin/python" -m pip install --quiet --no-binary llama-cpp-python "llama-cpp-python[server]==$VERSION" >&2
"$VENV/bin/python" -c "import llama_cpp.server" >&2
touch "$STAMP"
log "built in $(( $(date +%s) - start )) s"
echo "$VENV/bin/python"
