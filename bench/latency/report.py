#!/usr/bin/env python3
"""Markdown report of the release-to-text latency benchmark
(bench/run_latency.sh).

  report.py LIST.tsv RESULTS.tsv...

LIST.tsv: make_dictations.py's list (id, class, wav path, reference).
RESULTS.tsv: lines of id<TAB>class<TAB>method<TAB>run<TAB>ms<TAB>text, from
bench_latency (methods "pipeline" and "whole", plus class "cancel" lines
whose ms is how long a cancelled engine pass took to stop) and from
fw_latency.py (method "faster-whisper"). Blank lines and lines starting with
"#" are skipped.

Prints, per speech class, p50/p90 of ms per method and the ratios against
faster-whisper; WER per method (sclite, normalised like bench/wer/score.py)
per class and pooled; the noise clips that produced text; the cancel times.
Percentiles interpolate linearly between the sorted samples. With several
runs, every run counts as one sample and, for the WER, as one more
transcript of the same reference. Anything missing is shown as "—".
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "wer"))
from score import normalise, sclite_wer  # noqa: E402

SPEECH = ("5", "10", "20", "40")
BASE = "faster-whisper"
ORDER = ("pipeline", "whole", BASE)
NONE = "—"


def percentile(values, p):
    if not values:
        return None
    v = sorted(values)
    pos = (len(v) - 1) * p / 100.0
    i = int(pos)
    if i + 1 >= len(v):
        return v[-1]
    return v[i] + (v[i + 1] - v[i]) * (pos - i)


def ms(x):
    return NONE if x is None else f"{x:.0f}"


def ratio(a, b):
    return NONE if a is None or b is None or b <= 0 else f"{a / b:.2f}"


def read_list(path):
    items = {}
    for line in open(path, encoding="utf-8"):
        cells = line.rstrip("\n").split("\t")
        if len(cells) >= 3 and cells[0] and not cells[0].startswith("#"):
            items[cells[0]] = (cells[1], cells[3] if len(cells) > 3 else "")
    return items


def read_results(paths, items):
    """{(id, method, run): (class, ms, text)}, the last line of a key winning,
    and the list of cancel times (every line counts)."""
    results, cancels, repeated = {}, [], 0
    for path in paths:
        for n, line in enumerate(open(path, encoding="utf-8"), 1):
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            cells = line.split("\t")
            try:
                id_, cls, method, run, value = cells[:5]
                value = float(value)
            except ValueError:
                print(f"[report] {path}:{n}: not id, class, method, run, ms, text: {line[:80]!r}", file=sys.stderr)
                continue
            text = " ".join(cells[5:]).strip()
            if cls == "cancel":
                cancels.append(value)
                continue
            if id_ in items:
                cls = items[id_][0]
            key = (id_, method, run)
            repeated += key in results
            results[key] = (cls, value, text)
    if repeated:
        print(f"[report] {repeated} repeated result lines (the last one counts)", file=sys.stderr)
    return results, cancels


def methods_of(results):
    seen = {m for (_, m, _) in results}
    return [m for m in ORDER] + sorted(seen - set(ORDER))


def latency_section(items, results, methods):
    out = ["## Release to text (ms)", ""]
    per_class = {c: sum(1 for cls, _ in items.values() if cls == c) for c in SPEECH}
    for c in SPEECH:
        out.append(f"### {c} s dictations ({per_class[c]} recording{'' if per_class[c] == 1 else 's'})")
        out.append("")
        out.append("| method | samples | p50 | p90 |")
        out.append("|---|---:|---:|---:|")
        stats = {}
        for m in methods:
            values = [v for (_, mm, _), (cls, v, _) in results.items() if mm == m and cls == c]
            stats[m] = (percentile(values, 50), percentile(values, 90))
            out.append(f"| {m} | {len(values) or NONE} | {ms(stats[m][0])} | {ms(stats[m][1])} |")
        base = stats[BASE][0]
        out.append("")
        out.append("| ratio | value |")
        out.append("|---|---:|")
        out.append(f"| pipeline p50 / {BASE} p50 | {ratio(stats['pipeline'][0], base)} |")
        out.append(f"| pipeline p90 / {BASE} p50 | {ratio(stats['pipeline'][1], base)} |")
        out.append(f"| whole p50 / {BASE} p50 | {ratio(stats['whole'][0], base)} |")
        out.append("")
    return out


def wer_section(items, results, methods):
    refs = {i: ref for i, (cls, ref) in items.items() if cls in SPEECH}
    words = {c: sum(len(normalise(r).split()) for i, r in refs.items() if items[i][0] == c) for c in SPEECH}
    out = ["## Word error rate (%)", "",
           "sclite over the normalised text (bench/wer/score.py); each run is scored as one more transcript.", "",
           "| class | reference words | " + " | ".join(methods) + " |",
           "|---|---:|" + "---:|" * len(methods)]
    for label, classes in [(c, (c,)) for c in SPEECH] + [("all speech", SPEECH)]:
        ids = {i for i in refs if items[i][0] in classes}
        row = []
        for m in methods:
            keys = {(i, run): text for (i, mm, run), (_, _, text) in results.items() if mm == m and i in ids}
            if not keys:
                row.append(NONE)
                continue
            err, _ = sclite_wer({f"{i}-r{run}": refs[i] for i, run in keys},
                                {f"{i}-r{run}": t for (i, run), t in keys.items()})
            covered = len({i for i, _ in keys})
            row.append(f"{err:.1f}" + ("" if covered == len(ids) else f" ({covered} of {len(ids)} recordings)"))
        total = sum(words[c] for c in classes)
        out.append(f"| {label} | {total} | " + " | ".join(row) + " |")
    out.append("")
    # The last word: a tail cut too early loses it first.
    out.append("Dictations whose text ends with the reference's last word:")
    out.append("")
    for m in methods:
        ends = [(normalise(refs[i]).split() or [""])[-1] == (normalise(t).split() or [""])[-1]
                for (i, mm, _), (_, _, t) in results.items() if mm == m and i in refs]
        if ends:
            out.append(f"- {m}: {sum(ends)} of {len(ends)}")
    out.append("")
    return out


def noise_section(items, results, methods):
    clips = sorted(i for i, (cls, _) in items.items() if cls == "noise")
    out = ["## Noise: clips that produced text", "", f"{len(clips)} clips of noise or silence; any text is wrong.", ""]
    for m in methods:
        passes = {(i, run): t for (i, mm, run), (cls, _, t) in results.items() if mm == m and cls == "noise"}
        if not passes:
            out.append(f"- {m}: {NONE}")
            continue
        texts = sorted((i, run, t) for (i, run), t in passes.items() if t)
        out.append(f"- {m}: {len(texts)} of {len(passes)} passes gave text" + (":" if texts else ""))
        for i, run, t in texts:
            out.append(f"  - {i} (run {run}): \"{t}\"")
    out.append("")
    return out


def cancel_section(values):
    return ["## Cancelled engine pass: time to stop (ms)", "",
            "| samples | p50 | p90 | max |", "|---:|---:|---:|---:|",
            f"| {len(values) or NONE} | {ms(percentile(values, 50))} | {ms(percentile(values, 90))} | "
            f"{ms(max(values) if values else None)} |", ""]


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    items = read_list(sys.argv[1])
    results, cancels = read_results(sys.argv[2:], items)
    methods = methods_of(results)
    lines = latency_section(items, results, methods)
    lines += wer_section(items, results, methods)
    lines += noise_section(items, results, methods)
    lines += cancel_section(cancels)
    print("\n".join(lines).rstrip())


if __name__ == "__main__":
    main()
