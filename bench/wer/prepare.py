#!/usr/bin/env python3
"""Builds the word-error-rate test set for the speech engine.

Sets (16 kHz mono 16-bit WAV, references in reference.tsv):
  jfk        - jfk.wav from the whisper.cpp sources (11 s)
  librivox   - the five read utterances of pocketsphinx-testdata (24.7 s)
  asterisk   - a clean subset of the Asterisk English prompts: transcripts of
               plain words (no digits, brackets, ellipses or spelled letters),
               3 to 40 words, decoded from G.722 with ffmpeg
  joined     - 30-60 s recordings made by joining utterances with 0.3 s of
               silence: librivox + jfk, and consecutive Asterisk prompts

Usage: prepare.py OUT_DIR JFK_WAV [MAX_ASTERISK] [MAX_JOINED]
Writes OUT_DIR/list.tsv (id, wav path) and OUT_DIR/reference.tsv (id, text).
"""
import gzip
import os
import re
import subprocess
import sys
import wave

import numpy as np

RATE = 16000
LIBRIVOX = "/usr/share/pocketsphinx/test/data/librivox"
ASTERISK_TXT = "/usr/share/doc/asterisk-core-sounds-en/core-sounds-en.txt.gz"
ASTERISK_DIR = "/usr/share/asterisk/sounds/en"
JFK_TEXT = "And so my fellow Americans, ask not what your country can do for you, ask what you can do for your country."


def read_wav(path):
    with wave.open(path, "rb") as w:
        assert w.getframerate() == RATE and w.getnchannels() == 1 and w.getsampwidth() == 2, path
        return np.frombuffer(w.readframes(w.getnframes()), dtype=np.int16)


def write_wav(path, samples):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(samples.astype(np.int16).tobytes())


def clean_prompt(text):
    if re.search(r"[\[\]0-9()#*/…:;\"]|\.\.\.", text):
        return None
    words = text.split()
    if not 3 <= len(words) <= 40:
        return None
    if any(re.fullmatch(r"[A-Z]\.?", w) and w not in ("I", "A") for w in words):
        return None  # spelled letters
    return text


def main():
    out, jfk = sys.argv[1], sys.argv[2]
    max_asterisk = int(sys.argv[3]) if len(sys.argv) > 3 else 100
    max_joined = int(sys.argv[4]) if len(sys.argv) > 4 else 8
    os.makedirs(out, exist_ok=True)
    items = []  # (id, path, text, samples)

    items.append(("jfk_000", jfk, JFK_TEXT, read_wav(jfk)))

    refs = {}
    for line in open(os.path.join(LIBRIVOX, "transcription")):
        m = re.match(r"<s> (.*) </s> \((.*)\)", line.strip())
        if m:
            refs[m.group(2)] = m.group(1)
    for i, fid in enumerate(sorted(refs)):
        path = os.path.join(LIBRIVOX, fid + ".wav")
        items.append((f"librivox_{i:03d}", path, refs[fid], read_wav(path)))

    prompts = []
    with gzip.open(ASTERISK_TXT, "rt", encoding="utf-8", errors="replace") as f:
        for line in f:
            if ":" not in line or line.startswith(";"):
                continue
            name, text = line.split(":", 1)
            name, text = name.strip(), text.strip()
            src = os.path.join(ASTERISK_DIR, name + ".g722")
            if "/" in name or not os.path.exists(src) or clean_prompt(text) is None:
                continue
            prompts.append((name, text, src))
    prompts.sort()
    for i, (name, text, src) in enumerate(prompts[:max_asterisk]):
        dst = os.path.join(out, f"asterisk_{i:03d}.wav")
        if not os.path.exists(dst):
            subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "g722", "-i", src, "-ar", str(RATE), "-ac", "1",
                            "-sample_fmt", "s16", dst], check=True)
        items.append((f"asterisk_{i:03d}", dst, text, read_wav(dst)))

    gap = np.zeros(int(0.3 * RATE), dtype=np.int16)

    def join(group_id, parts):
        samples = np.concatenate([x for p in parts for x in (p[3], gap)])
        path = os.path.join(out, group_id + ".wav")
        write_wav(path, samples)
        return (group_id, path, " ".join(p[2] for p in parts), samples)

    joined = [join("joined_000", [it for it in items if it[0].startswith("librivox")] + [items[0]])]
    group, seconds = [], 0.0
    for it in (it for it in items if it[0].startswith("asterisk")):
        group.append(it)
        seconds += len(it[3]) / RATE + 0.3
        if seconds >= 40 and len(joined) < max_joined:
            joined.append(join(f"joined_{len(joined):03d}", group))
            group, seconds = [], 0.0
    items += joined

    with open(os.path.join(out, "list.tsv"), "w") as lst, open(os.path.join(out, "reference.tsv"), "w") as ref:
        for id_, path, text, samples in items:
            lst.write(f"{id_}\t{path}\n")
            ref.write(f"{id_}\t{text}\n")
    total = {}
    for id_, _, _, samples in items:
        s = id_.split("_")[0]
        total[s] = total.get(s, (0, 0.0))
        total[s] = (total[s][0] + 1, total[s][1] + len(samples) / RATE)
    for s, (n, sec) in total.items():
        print(f"[wer] {s}: {n} recordings, {sec:.1f} s", file=sys.stderr)


if __name__ == "__main__":
    main()
