#!/usr/bin/env bash
# Word error rate of the speech engine on real speech (a measurement, not a
# test). Needs the build (bench_speech), the converted tiny.en model and, for
# the Asterisk prompts, two Debian sound packages that this script installs.
#
#   bench/wer/run_wer.sh [MODEL] [MAX_ASTERISK] [MAX_JOINED]
#   WENDRA_BUILD_DIR  build folder (default build)
#   FASTER_WHISPER    CTranslate2 folder: also score faster-whisper on it
#   WER_THREADS       engine threads (default 1: the text does not depend on it)
#   WER_PASSES        "whole": only the one-pass columns (raw, cleaned), a
#                     quarter of the work (bench/wer/run_variants.sh uses it)
#
# Prints one table: WER (%) per set for the raw engine text, after
# cleanUpSpacing, through the service (windows of at most 30 s cut at
# pauses), the service with fitted encoder windows, the earlier fixed 5 s
# chunks, and the service's windows joined uncleaned and cleaned once (as a
# dictation takes them).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR="${WENDRA_BUILD_DIR:-build}"
MODEL="${1:-$(./scripts/fetch-model.sh)}"
MAX_ASTERISK="${2:-100}"
MAX_JOINED="${3:-8}"
CACHE="${WENDRA_CACHE:-$HOME/.cache/wendra}"
DATA="$CACHE/wer-data"

need=()
for p in asterisk-core-sounds-en-g722 asterisk-core-sounds-en pocketsphinx-testdata sctk ffmpeg python3-numpy; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  echo "[wer] installing ${need[*]}" >&2
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" >&2
fi

JFK="$(grep -o 'WENDRA_JFK_WAV:INTERNAL=.*' "$BUILD_DIR/CMakeCache.txt" | cut -d= -f2)"
/usr/bin/python3 bench/wer/prepare.py "$DATA" "$JFK" "$MAX_ASTERISK" "$MAX_JOINED"
OUT="$DATA/$(basename "$(dirname "$MODEL")")"
mkdir -p "$OUT"
echo "[wer] transcribing with $MODEL" >&2
if [ "${WER_PASSES:-}" = whole ]; then
  "$BUILD_DIR/bench/bench_speech" transcribe "$MODEL" "$DATA/list.tsv" "${WER_THREADS:-1}" whole > "$OUT/hyp.tsv"
  COLUMNS=(raw cleaned)
else
  "$BUILD_DIR/bench/bench_speech" transcribe "$MODEL" "$DATA/list.tsv" "${WER_THREADS:-1}" > "$OUT/hyp.tsv"
  COLUMNS=(raw cleaned windowed windowed-fitted-ctx fixed-5s-chunks windowed-cleaned-once)
fi
if [ -n "${FASTER_WHISPER:-}" ]; then
  "$CACHE/fw-venv/bin/python" bench/faster_whisper/fw_bench.py transcribe "$FASTER_WHISPER" "$DATA/list.tsv" > "$OUT/fw.tsv"
  paste "$OUT/hyp.tsv" <(cut -f2- "$OUT/fw.tsv") > "$OUT/all.tsv"
  COLUMNS+=(fw-int8 fw-float32)
else
  cp "$OUT/hyp.tsv" "$OUT/all.tsv"
fi
/usr/bin/python3 bench/wer/score.py "$DATA/reference.tsv" "$OUT/all.tsv" "${COLUMNS[@]}"
