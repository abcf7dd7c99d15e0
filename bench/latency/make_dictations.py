#!/usr/bin/env python3
"""Builds the recordings of the release-to-text latency benchmark
(bench/run_latency.sh): dictations of real speech with references, and clips
of noise that should give no text at all.

  make_dictations.py OUT_DIR JFK_WAV [--per-class N]

Speech: classes of about 5, 10, 20 and 40 s, N recordings each. A dictation
is whole utterances (the clean Asterisk prompts as bench/wer/prepare.py picks
them, the five LibriVox utterances of pocketsphinx-testdata, jfk.wav) joined
with pauses of 0.25-0.45 s between them, 0.3 s before the first word and
0.2 s after the last one (the key release), over a faint room tone. Each
utterance is trimmed to its speech plus 100 ms on either side first, so the
pauses are the ones chosen here. Within a class no utterance is used twice
while unused ones still fit. Everything is seeded: the same N gives the same
files, and a larger N only adds recordings.

Noise (class "noise", 3 s each): digital silence, room tone, white and pink
noise, mains hum, a fan, key clicks, one breath.

Writes 16 kHz mono 16-bit WAV files and OUT_DIR/list.tsv:
  id<TAB>class<TAB>wav_path<TAB>reference     (reference empty for noise)
Prints per class counts, lengths and reference words to standard error.
Needs /usr/bin/python3 with python3-numpy, ffmpeg, asterisk-core-sounds-en-g722,
asterisk-core-sounds-en and pocketsphinx-testdata (bench/run_latency.sh
installs them).
"""
import argparse
import gzip
import os
import random
import re
import subprocess
import sys
import zlib

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "wer"))
from prepare import ASTERISK_DIR, ASTERISK_TXT, JFK_TEXT, LIBRIVOX, RATE, clean_prompt, read_wav, write_wav  # noqa: E402
from score import normalise  # noqa: E402

CLASSES = (5, 10, 20, 40)
SLACK = 0.10           # a dictation of class T lasts T +- 10 %
LEAD = 0.30            # silence before the first word
TAIL = 0.20            # silence after the last word, up to the release
PAUSE = (0.25, 0.45)   # between the last word of one utterance and the next
MARGIN = 0.10          # audio kept on either side of an utterance's speech
FADE = 0.02            # fade in/out at the cut edges of an utterance
ROOM_DBFS = -60.0      # room tone under every recording
NOISE_SECONDS = 3.0
SEED = "wendra-latency-1"
MIN_POOLED_WORDS = 1000


class Utterance:
    def __init__(self, uid, text, samples):
        self.uid = uid
        self.text = " ".join(text.split())
        self.words = len(normalise(text).split())
        audio = samples.astype(np.float32) / 32768.0
        start, end = speech_bounds(audio)
        margin = int(MARGIN * RATE)
        lo, hi = max(0, start - margin), min(len(audio), end + margin)
        piece = audio[lo:hi].copy()
        fade = min(int(FADE * RATE), len(piece) // 4)
        if fade:
            ramp = np.linspace(0.0, 1.0, fade, dtype=np.float32)
            piece[:fade] *= ramp
            piece[-fade:] *= ramp[::-1]
        self.piece = piece
        self.lead = start - lo          # samples of the piece before the speech
        self.speech = end - start       # samples of speech
        self.seconds = self.speech / RATE


def speech_bounds(audio):
    """First and last sample of speech: 10 ms frames louder than both 35 dB
    below the loudest frame and 9 dB above the noise floor (10th percentile)."""
    frame = RATE // 100
    n = len(audio) // frame
    if n == 0:
        return 0, len(audio)
    power = (audio[: n * frame].reshape(n, frame).astype(np.float64) ** 2).mean(axis=1)
    db = 10 * np.log10(power + 1e-12)
    threshold = max(db.max() - 35.0, np.percentile(db, 10) + 9.0)
    loud = np.flatnonzero(db > threshold)
    if len(loud) == 0:
        return 0, len(audio)
    return int(loud[0]) * frame, min(len(audio), int(loud[-1] + 1) * frame)


def asterisk_utterances(out):
    """The clean Asterisk prompts (same filter as the WER set), one per text."""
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
    cache = os.path.join(out, "utterances")
    os.makedirs(cache, exist_ok=True)
    seen, result = set(), []
    for name, text, src in prompts:
        key = normalise(text)
        if key in seen:
            continue  # the same sentence under another name
        seen.add(key)
        dst = os.path.join(cache, f"asterisk-{name}.wav")
        if not os.path.exists(dst):
            tmp = dst + ".part.wav"
            subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "g722", "-i", src, "-ar", str(RATE), "-ac", "1",
                            "-sample_fmt", "s16", tmp], check=True)
            os.replace(tmp, dst)
        result.append(Utterance(f"asterisk-{name}", text, read_wav(dst)))
    return result


def librivox_utterances():
    refs = {}
    for line in open(os.path.join(LIBRIVOX, "transcription")):
        m = re.match(r"<s> (.*) </s> \((.*)\)", line.strip())
        if m:
            refs[m.group(2)] = m.group(1)
    return [Utterance(f"librivox-{fid}", refs[fid], read_wav(os.path.join(LIBRIVOX, fid + ".wav"))) for fid in sorted(refs)]


def coloured_noise(rng, n, exponent):
    """Noise with a power spectrum of 1/f^exponent (0 white, 1 pink), RMS 1."""
    spectrum = np.fft.rfft(rng.standard_normal(n))
    f = np.fft.rfftfreq(n, 1.0 / RATE)
    f[0] = f[1]
    spectrum *= f ** (-exponent / 2.0)
    spectrum[0] = 0.0
    x = np.fft.irfft(spectrum, n)
    return x / np.sqrt(np.mean(x ** 2))


def band(rng, n, low, high):
    """Noise limited to low..high Hz (brick-wall in the spectrum), RMS 1."""
    spectrum = np.fft.rfft(rng.standard_normal(n))
    f = np.fft.rfftfreq(n, 1.0 / RATE)
    spectrum[(f < low) | (f > high)] = 0.0
    x = np.fft.irfft(spectrum, n)
    return x / np.sqrt(np.mean(x ** 2))


def db(level):
    """Linear RMS for a level in dB below full scale (RMS 1.0 = 0 dBFS)."""
    return 10.0 ** (level / 20.0)


def room_tone(rng, n):
    return coloured_noise(rng, n, 1.0) * db(ROOM_DBFS)


def noise_clips():
    n = int(NOISE_SECONDS * RATE)
    t = np.arange(n) / RATE
    rng = np.random.default_rng(20240)
    clips = []
    clips.append(("noise_silence", np.zeros(n)))
    clips.append(("noise_room-tone", room_tone(rng, n)))
    clips.append(("noise_white", rng.standard_normal(n) * db(-30)))
    clips.append(("noise_pink", coloured_noise(rng, n, 1.0) * db(-30)))
    hum = sum(a * np.sin(2 * np.pi * 50 * k * t + k) for k, a in ((1, 1.0), (2, 0.5), (3, 0.35), (4, 0.2), (5, 0.12), (6, 0.06)))
    clips.append(("noise_hum", hum / np.sqrt(np.mean(hum ** 2)) * db(-30)))
    # Fan: broadband air noise below 800 Hz and the motor's hum at 120 Hz.
    fan = band(rng, n, 20, 800) * db(-32) + np.sin(2 * np.pi * 120 * t) * np.sqrt(2) * db(-42)
    clips.append(("noise_fan", fan))
    # Typing on a quiet desk: 3-6 ms broadband clicks, 80-250 ms apart.
    clicks = room_tone(rng, n) * db(-5)
    pos = int(rng.uniform(0.05, 0.2) * RATE)
    while pos < n:
        length = int(rng.uniform(0.003, 0.006) * RATE)
        burst = rng.standard_normal(length) * np.exp(-np.arange(length) / (length / 4.0))
        burst *= db(rng.uniform(-20, -10)) / np.abs(burst).max()
        end = min(n, pos + length)
        clicks[pos:end] += burst[: end - pos]
        pos += int(rng.uniform(0.08, 0.25) * RATE)
    clips.append(("noise_clicks", clicks))
    # One breath: in over 1.1 s, a short hold, out over 1.3 s.
    env = np.zeros(n)
    for start, length in ((0.2, 1.1), (1.5, 1.3)):
        a, b = int(start * RATE), int((start + length) * RATE)
        env[a:b] = np.sin(np.linspace(0, np.pi, b - a)) ** 2
    breath = band(rng, n, 300, 3000) * env * db(-28) + room_tone(rng, n)
    clips.append(("noise_breath", breath))
    return clips


def to_int16(x):
    return np.clip(np.round(x * 32768.0), -32768, 32767).astype(np.int16)


def render(parts, pauses):
    """The dictation: LEAD, utterances with their pauses, TAIL, over room tone."""
    total = LEAD + sum(u.seconds for u in parts) + sum(pauses) + TAIL
    n = int(round(total * RATE))
    audio = room_tone(np.random.default_rng(zlib.crc32(" ".join(u.uid for u in parts).encode())), n)
    at = LEAD  # where the next utterance's speech starts
    for i, u in enumerate(parts):
        start = int(round(at * RATE)) - u.lead
        audio[start:start + len(u.piece)] += u.piece[: max(0, n - start)]
        at += u.seconds + (pauses[i] if i < len(pauses) else 0.0)
    return audio


def choose(pool, target, fresh, rng):
    """Utterances (and pauses) for one dictation of about `target` seconds.
    Unused utterances of the class come first, in a random order; a few
    orders are tried until one lands within the class's slack."""
    lo, hi = target * (1 - SLACK), target * (1 + SLACK)
    stop = target * (1 - SLACK / 2)
    best = None
    for _ in range(20):
        order = pool[:]
        rng.shuffle(order)
        order = [u for u in order if u.uid in fresh] + [u for u in order if u.uid not in fresh]
        parts, pauses = [], []
        length = LEAD + TAIL
        pause = rng.uniform(*PAUSE)
        for u in order:
            add = u.seconds + (pause if parts else 0.0)
            if length + add > hi:
                continue
            if parts:
                pauses.append(pause)
                pause = rng.uniform(*PAUSE)
            parts.append(u)
            length += add
            if length >= stop:
                break
        if best is None or abs(length - target) < abs(best[2] - target):
            best = (parts, pauses, length)
        if length >= lo:
            return parts, pauses, length
    print(f"[latency] warning: a {target} s dictation came out at {best[2]:.2f} s", file=sys.stderr)
    return best


def main():
    ap = argparse.ArgumentParser(description="Recordings for the release-to-text latency benchmark.")
    ap.add_argument("out_dir")
    ap.add_argument("jfk_wav")
    ap.add_argument("--per-class", type=int, default=6, help="dictations per length class (default 6)")
    args = ap.parse_args()
    out = os.path.abspath(args.out_dir)
    os.makedirs(out, exist_ok=True)

    pool = [Utterance("jfk", JFK_TEXT, read_wav(args.jfk_wav))] + librivox_utterances() + asterisk_utterances(out)
    print(f"[latency] pool: {len(pool)} utterances, {sum(u.seconds for u in pool):.0f} s of speech, "
          f"{sum(u.words for u in pool)} words", file=sys.stderr)

    rows = {c: [] for c in CLASSES}
    for c in CLASSES:
        rng = random.Random(f"{SEED}-{c}")
        fresh = {u.uid for u in pool}
        for k in range(args.per_class):
            parts, pauses, _ = choose(pool, c, fresh, rng)
            reused = [u.uid for u in parts if u.uid not in fresh]
            if reused:
                print(f"[latency] d{c:02d}_{k:03d} repeats {len(reused)} utterance(s) of its class", file=sys.stderr)
            fresh -= {u.uid for u in parts}
            audio = render(parts, pauses)
            id_ = f"d{c:02d}_{k:03d}"
            path = os.path.join(out, id_ + ".wav")
            write_wav(path, to_int16(audio))
            rows[c].append((id_, str(c), path, " ".join(u.text for u in parts), len(audio) / RATE,
                            sum(u.words for u in parts)))

    noise = []
    for id_, audio in noise_clips():
        path = os.path.join(out, id_ + ".wav")
        write_wav(path, to_int16(audio))
        noise.append((id_, "noise", path, "", NOISE_SECONDS, 0))

    # Classes interleaved, so that a change of machine load during a run
    # falls on all of them alike; noise last.
    lines = [rows[c][k] for k in range(args.per_class) for c in CLASSES] + noise
    tmp = os.path.join(out, "list.tsv.part")
    with open(tmp, "w", encoding="utf-8") as f:
        for id_, cls, path, ref, _, _ in lines:
            f.write(f"{id_}\t{cls}\t{path}\t{ref}\n")
    os.replace(tmp, os.path.join(out, "list.tsv"))

    pooled = 0
    for c in CLASSES:
        secs = [r[4] for r in rows[c]]
        words = sum(r[5] for r in rows[c])
        pooled += words
        if secs:
            print(f"[latency] class {c}: {len(secs)} dictations, {min(secs):.1f}-{max(secs):.1f} s, {words} words",
                  file=sys.stderr)
    print(f"[latency] class noise: {len(noise)} clips of {NOISE_SECONDS:.0f} s", file=sys.stderr)
    print(f"[latency] reference words pooled over the speech classes: {pooled}", file=sys.stderr)
    if pooled < MIN_POOLED_WORDS:
        print(f"[latency] warning: fewer than {MIN_POOLED_WORDS} reference words; raise --per-class", file=sys.stderr)


if __name__ == "__main__":
    main()
