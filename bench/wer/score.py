#!/usr/bin/env python3
"""Scores hypothesis columns against references with sclite.

Usage: score.py reference.tsv hyp.tsv NAME1 NAME2 ...
hyp.tsv: id then one column per NAME. Text is normalised first (lower case,
punctuation removed, hyphens split, numbers 0-99 spelled out, Mr/Mrs
written out). Prints a
table of word error rates per set (the id prefix before "_") and column,
and a last row "all" that pools every set.
"""
import os
import re
import subprocess
import sys
import tempfile

SCLITE = "/usr/lib/sctk/bin/sclite"
ONES = "zero one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen seventeen eighteen nineteen".split()
TENS = "_ _ twenty thirty forty fifty sixty seventy eighty ninety".split()


def number_words(m):
    n = int(m.group(0))
    if n < 20:
        return ONES[n]
    if n < 100:
        return TENS[n // 10] + ("" if n % 10 == 0 else " " + ONES[n % 10])
    return m.group(0)


def normalise(text):
    text = text.lower().replace("’", "'")
    text = re.sub(r"\b\d{1,2}\b", number_words, text)
    text = re.sub(r"[-–—/]", " ", text)
    text = re.sub(r"[^a-z0-9' ]", " ", text)
    text = re.sub(r"\bmr\b", "mister", text)
    text = re.sub(r"\bmrs\b", "missus", text)
    text = re.sub(r"(^| )'+|'+( |$)", " ", text)
    return " ".join(text.split())


def sclite_wer(refs, hyps):
    with tempfile.TemporaryDirectory() as d:
        r, h = os.path.join(d, "ref.trn"), os.path.join(d, "hyp.trn")
        with open(r, "w") as fr, open(h, "w") as fh:
            for id_ in refs:
                spk = id_.split("_")[0]
                fr.write(f"{normalise(refs[id_])} ({spk}_{id_})\n")
                fh.write(f"{normalise(hyps.get(id_, ''))} ({spk}_{id_})\n")
        out = subprocess.run([SCLITE, "-r", r, "trn", "-h", h, "trn", "-i", "spu_id", "-o", "sum", "stdout"],
                             capture_output=True, text=True, check=True).stdout
        for line in out.splitlines():
            if "Sum/Avg" in line:
                cells = [c.strip() for c in line.split("|") if c.strip()]
                nums = cells[1].split()
                words = int(nums[1])
                err = float(cells[2].split()[4])
                return err, words
    raise RuntimeError("sclite gave no summary:\n" + out)


def main():
    ref_path, hyp_path, names = sys.argv[1], sys.argv[2], sys.argv[3:]
    refs = dict(line.rstrip("\n").split("\t", 1) for line in open(ref_path, encoding="utf-8") if line.strip())
    hyps = {n: {} for n in names}
    for line in open(hyp_path, encoding="utf-8"):
        cells = line.rstrip("\n").split("\t")
        for n, text in zip(names, cells[1:]):
            hyps[n][cells[0]] = text
    sets = sorted({i.split("_")[0] for i in refs if any(i in hyps[n] for n in names)})
    print("| set | words | " + " | ".join(names) + " |")
    print("|---|---|" + "---|" * len(names))
    for s in sets:
        ids = {i: t for i, t in refs.items() if i.startswith(s + "_") and i in hyps[names[0]]}
        row = []
        words = 0
        for n in names:
            err, words = sclite_wer(ids, hyps[n])
            row.append(f"{err:.1f}")
        print(f"| {s} | {words} | " + " | ".join(row) + " |")
    # Every set pooled: errors over all reference words.
    ids = {i: t for i, t in refs.items() if i in hyps[names[0]]}
    row = []
    for n in names:
        err, words = sclite_wer(ids, hyps[n])
        row.append(f"{err:.1f}")
    print(f"| all | {words} | " + " | ".join(row) + " |")


if __name__ == "__main__":
    main()
