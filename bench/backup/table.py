#!/usr/bin/env python3
"""Turns the rows of run-bench.sh into a Markdown table with ratios to `cp -a` and to rsync's
no-change pass, and a line per target for each Tessaly mode: met or missed.

    table.py RESULTS.tsv TREE_BYTES SCALE

A row is: program, step, wall s (or "failed"), CPU s, peak KiB, load average before the step,
and for a failed row the reason.
"""
import sys

rows = [line.rstrip("\n").split("\t") for line in open(sys.argv[1]) if line.strip()]
tree = int(sys.argv[2])
scale = sys.argv[3]
wall = {(r[0], r[1]): float(r[2]) for r in rows if r[2] != "failed"}
peak = {(r[0], r[1]): int(r[4]) / 1024 for r in rows if r[2] != "failed"}
cp_first = wall.get(("cp -a", "first"))
cp_restore = wall.get(("cp -a", "restore"))
rsync_same = wall.get(("rsync", "no-change"))

# step: (reference wall time, its name, the most the ratio may be)
TARGETS = {
    "first": (cp_first, "cp -a", 1.25),
    "no-change": (rsync_same, "rsync no-change", 1.5),
    "restore": (cp_restore, "cp -a", 1.3),
}
PEAK_MIB = 100


def ratio(step, value):
    reference = TARGETS.get(step)
    if not reference or not reference[0]:
        return ""
    return f"{value / reference[0]:.2f}× {reference[1]}"


print(f"Tree: {tree / 1e6:.0f} MB (scale {scale}).\n")
print("| program | step | wall s | CPU s | peak MiB | ratio | load |")
print("|---|---|---:|---:|---:|---|---:|")
for r in rows:
    load = r[5] if len(r) > 5 else ""
    if r[2] == "failed":
        reason = r[6] if len(r) > 6 else ""
        print(f"| {r[0]} | {r[1]} | failed | | | {reason} | {load} |")
        continue
    print(f"| {r[0]} | {r[1]} | {float(r[2]):.2f} | {float(r[3]):.2f} | {int(r[4]) / 1024:.1f} | "
          f"{ratio(r[1], float(r[2]))} | {load} |")

tools = sorted({r[0] for r in rows if r[0].startswith("Tessaly")})
if tools:
    print()
for tool in tools:
    verdicts = []
    for step, (reference, name, most) in TARGETS.items():
        value = wall.get((tool, step))
        if value is None or not reference:
            verdicts.append(f"{step} ≤ {most}× {name}: not measured")
            continue
        met = "met" if value <= most * reference else "missed"
        verdicts.append(f"{step} ≤ {most}× {name}: {met} ({value / reference:.2f}×)")
    peaks = [v for (t, _), v in peak.items() if t == tool]
    failed = [r[1] for r in rows if r[0] == tool and r[2] == "failed"]
    if peaks:
        met = "met" if max(peaks) <= PEAK_MIB else "missed"
        verdicts.append(f"peak ≤ {PEAK_MIB} MiB: {met} ({max(peaks):.1f} MiB)")
    if failed:
        verdicts.append("failed: " + ", ".join(failed))
    print(f"- {tool}: " + "; ".join(verdicts) + ".")
