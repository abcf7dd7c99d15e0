#!/usr/bin/env python3
"""Release-to-text latency of faster-whisper done the plain way, for
bench/run_latency.sh: after the key release, wait the same 500 ms tail as the
app, then transcribe the whole recording once (int8, 2 threads, greedy,
English, no VAD: the decoding of bench/faster_whisper/fw_bench.py).

  fw_latency.py CT2_DIR LIST.tsv [RUNS]

LIST.tsv is make_dictations.py's list (id, class, wav path, reference). For
each run and each line, prints
  id<TAB>class<TAB>faster-whisper<TAB>run<TAB>ms<TAB>text
where ms runs from the release (the start of the tail) to the text. The
recording is read before the release, as the app has it in memory by then.
Runs from the venv under ~/.cache/wendra (see bench/run_speed.sh).
"""
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "faster_whisper"))
from fw_bench import RATE, read_wav, run  # noqa: E402
from faster_whisper import WhisperModel  # noqa: E402

TAIL_S = 0.5
THREADS = 2
METHOD = "faster-whisper"


def read_list(path):
    items = []
    for line in open(path, encoding="utf-8"):
        cells = line.rstrip("\n").split("\t")
        if len(cells) >= 3 and cells[0] and not cells[0].startswith("#"):
            items.append((cells[0], cells[1], cells[2]))
    return items


def one_line(text):
    return " ".join(text.split())


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    ct2, list_path = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) == 4 else 1
    items = read_list(list_path)
    model = WhisperModel(ct2, device="cpu", compute_type="int8", cpu_threads=THREADS)
    # Warm-up: the first passes pay for allocations and caches.
    if items:
        warm = read_wav(items[0][2])
        run(model, warm[: 5 * RATE])
        run(model, warm)
    for r in range(1, runs + 1):
        for id_, cls, path in items:
            audio = read_wav(path)
            released = time.perf_counter()
            time.sleep(TAIL_S)
            text = run(model, audio)
            ms = (time.perf_counter() - released) * 1000.0
            print(f"{id_}\t{cls}\t{METHOD}\t{r}\t{ms:.1f}\t{one_line(text)}", flush=True)


if __name__ == "__main__":
    main()
