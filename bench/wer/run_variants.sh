#!/usr/bin/env bash
# Word error rate of each weight variant (a measurement, not a test): tiny.en
# and base, each in f16 and quantized here to q8_0 and q5_1 with
# `wendra-cli quantize`. Each file is first tried with `wendra-cli
# probe-model` in its own process, as the app does before adopting one: a
# variant that crashes is reported as "crashes on this CPU" and not measured.
# WER comes from bench/wer/run_wer.sh with whole passes only (the raw and
# cleaned columns), pooled over every set.
#
#   bench/wer/run_variants.sh [MAX_ASTERISK] [MAX_JOINED]   (run_wer.sh's defaults: 100, 8)
#   WENDRA_BUILD_DIR  build folder (default build)
#   MODELS            models to measure (default "tiny.en base")
#   ENCODE_TIMES      "auto" (default): measure one full encoder window per
#                     variant only when the machine is idle (1-minute load
#                     average below 0.3); "yes": always; "no": never
#
# Prints one Markdown table on standard output; progress on standard error.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR="${WENDRA_BUILD_DIR:-build}"
MAX_ASTERISK="${1:-100}"
MAX_JOINED="${2:-8}"
CACHE="${WENDRA_CACHE:-$HOME/.cache/wendra}"
CLI="$BUILD_DIR/src/cli/wendra-cli"
VARIANTS_DIR="$CACHE/variants"
export WENDRA_BUILD_DIR="$BUILD_DIR" GGML_NO_BACKTRACE=1

log() { echo "[variants] $*" >&2; }

load1() { cut -d' ' -f1 /proc/loadavg; }
measure_encode=no
case "${ENCODE_TIMES:-auto}" in
  yes) measure_encode=yes ;;
  auto) awk -v l="$(load1)" 'BEGIN { exit !(l < 0.3) }' && measure_encode=yes ;;
esac
encode_note="encode times measured at load $(load1)"
[ "$measure_encode" = yes ] || encode_note="encode times not measured: machine not idle (1-minute load $(load1), $(nproc) cores)"

# One row per variant: model, variant, file, verdict.
rows=()
for model in ${MODELS:-tiny.en base}; do
  f16="$(./scripts/fetch-model.sh "$model")"
  rows+=("$model f16 $f16")
  for v in q8_0 q5_1; do
    out="$VARIANTS_DIR/$model-$v/model.bin"
    if [ ! -f "$out" ] || [ "$out" -ot "$f16" ]; then
      log "quantizing $model to $v"
      "$CLI" quantize "$f16" "$out" "$v" >&2
    fi
    rows+=("$model $v $out")
  done
done

probe_err="$(mktemp)"
trap 'rm -f "$probe_err"' EXIT
table=()
for row in "${rows[@]}"; do
  read -r model variant file <<<"$row"
  mb="$(awk -v b="$(stat -c %s "$file")" 'BEGIN { printf "%.1f", b / 1e6 }')"
  log "trying $model $variant in a child process"
  set +e
  timeout 600 "$CLI" probe-model "$file" --threads 1 >/dev/null 2>"$probe_err"
  rc=$?
  set -e
  if [ $rc -eq 0 ]; then
    verdict="ok"
  elif [ $rc -eq 124 ]; then
    verdict="timed out"
  elif [ $rc -gt 128 ]; then
    verdict="crashes on this CPU (signal $((rc - 128)))"
  else
    verdict="fails: $(tail -n 1 "$probe_err")"
  fi
  wer_raw="-"; wer_clean="-"; words="-"; encode="-"
  if [ "$verdict" = ok ]; then
    log "scoring $model $variant"
    scores="$(WER_PASSES=whole bench/wer/run_wer.sh "$file" "$MAX_ASTERISK" "$MAX_JOINED")"
    echo "$scores" | sed "s/^/[variants] $model $variant: /" >&2
    read -r words wer_raw wer_clean < <(echo "$scores" | awk -F'|' '$2 ~ /^ all / { gsub(/ /, ""); print $3, $4, $5 }')
    if [ "$measure_encode" = yes ]; then
      encode="$("$BUILD_DIR/bench/bench_speech" encode "$file" 5 2)"
    fi
  fi
  table+=("| $model | $variant | $wer_raw | $wer_clean | $verdict | $mb | $encode |")
done

echo "WER (%) of whole passes pooled over $words reference words (jfk, librivox, $MAX_ASTERISK asterisk prompts, $MAX_JOINED joined recordings); $encode_note."
echo
echo "| model | variant | WER raw | WER cleaned | trial run | size (MB) | encode, full window, 2 threads (s) |"
echo "|---|---|---|---|---|---|---|"
printf '%s\n' "${table[@]}"
