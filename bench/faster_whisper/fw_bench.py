#!/usr/bin/env python3
"""faster-whisper on the same audio and model as the speech engine, for the
comparisons in bench/run_speed.sh and bench/wer/run_wer.sh. Runs from a venv
under ~/.cache/wendra (see bench/run_speed.sh); never from the repository.

  fw_bench.py transcribe CT2_DIR LIST.tsv [THREADS]
      id, int8 text, float32 text per line (greedy, no VAD, English)
  fw_bench.py speed CT2_DIR WAV [RUNS]
      median latency and real-time factor for 2, 5, 10, 30 s, 2 threads

Decoding matches the engine's: greedy (beam 1, best of 5 on fallback),
temperatures 0, 0.2 ... 1.0, no conditioning on earlier text, timestamps on.
"""
import statistics
import sys
import time
import wave

import numpy as np
from faster_whisper import WhisperModel

RATE = 16000


def read_wav(path):
    with wave.open(path, "rb") as w:
        frames = w.readframes(w.getnframes())
        assert w.getsampwidth() == 2 and w.getframerate() == RATE, path
        audio = np.frombuffer(frames, dtype=np.int16).astype(np.float32) / 32768.0
        if w.getnchannels() > 1:
            audio = audio.reshape(-1, w.getnchannels()).mean(axis=1)
        return audio


def run(model, audio):
    segments, _ = model.transcribe(audio, language="en", beam_size=1, best_of=5, vad_filter=False,
                                   condition_on_previous_text=False, without_timestamps=False,
                                   temperature=[0.0, 0.2, 0.4, 0.6, 0.8, 1.0])
    return " ".join(s.text.strip() for s in segments)


def transcribe(ct2, list_path, threads):
    models = [WhisperModel(ct2, device="cpu", compute_type=t, cpu_threads=threads) for t in ("int8", "float32")]
    for line in open(list_path):
        id_, path = line.rstrip("\n").split("\t")[:2]
        audio = read_wav(path)
        texts = [run(m, audio).replace("\t", " ") for m in models]
        print(id_ + "\t" + "\t".join(texts), flush=True)


def speed(ct2, wav, runs):
    audio = read_wav(wav)
    print("model\tseconds\tmode\tmedian_latency_s\trtf\twords")
    models = {t: WhisperModel(ct2, device="cpu", compute_type=t, cpu_threads=2) for t in ("int8", "float32")}
    for m in models.values():
        run(m, audio[:RATE])  # warm up
    for seconds in (2, 5, 10, 30):
        clip = np.resize(audio, seconds * RATE)
        for name, m in models.items():
            times, text = [], ""
            for _ in range(runs):
                t = time.perf_counter()
                text = run(m, clip)
                times.append(time.perf_counter() - t)
            med = statistics.median(times)
            print(f"faster-whisper\t{seconds}\t{name}\t{med:.3f}\t{med / seconds:.3f}\t{len(text.split())}", flush=True)


if __name__ == "__main__":
    if len(sys.argv) >= 4 and sys.argv[1] == "transcribe":
        transcribe(sys.argv[2], sys.argv[3], int(sys.argv[4]) if len(sys.argv) > 4 else 1)
    elif len(sys.argv) >= 4 and sys.argv[1] == "speed":
        speed(sys.argv[2], sys.argv[3], int(sys.argv[4]) if len(sys.argv) > 4 else 5)
    else:
        sys.exit(__doc__)
