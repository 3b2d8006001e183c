#!/usr/bin/env python3
"""Turns the rows of run-bench.sh into a Markdown table with ratios to `cp -a` and to rsync's
no-change pass."""
import sys

rows = [line.rstrip("\n").split("\t") for line in open(sys.argv[1]) if line.strip()]
tree = int(sys.argv[2])
scale = sys.argv[3]
wall = {(r[0], r[1]): float(r[2]) for r in rows if r[2] != "failed"}
cp_first = wall.get(("cp -a", "first"))
cp_restore = wall.get(("cp -a", "restore"))
rsync_same = wall.get(("rsync", "no-change"))

def ratio(tool, step, value):
    if step in ("first",) and cp_first:
        return f"{value / cp_first:.2f}× cp -a"
    if step == "restore" and cp_restore:
        return f"{value / cp_restore:.2f}× cp -a"
    if step == "no-change" and rsync_same:
        return f"{value / rsync_same:.2f}× rsync"
    return ""

print(f"Tree: {tree / 1e6:.0f} MB (scale {scale}).\n")
print("| program | step | wall s | CPU s | peak MiB | ratio |")
print("|---|---|---:|---:|---:|---|")
for r in rows:
    if r[2] == "failed":
        print(f"| {r[0]} | {r[1]} | failed | | | |")
        continue
    print(f"| {r[0]} | {r[1]} | {float(r[2]):.2f} | {float(r[3]):.2f} | {int(r[4]) / 1024:.1f} | "
          f"{ratio(r[0], r[1], float(r[2]))} |")
