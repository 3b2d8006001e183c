#!/usr/bin/env python3
"""Turns the rows of run-bench.sh into a Markdown table with ratios to `cp -a` and to rsync's
no-change pass, and a line per target for each Tessaly mode: met or missed.

    table.py --tree-bytes BYTES [--tree-items N] --scale SCALE ROUND.tsv...

A row is: program, step, wall s (or "failed"), CPU s, peak KiB, load average before the step,
for a failed row the reason, for a row against a server the server's own CPU seconds, and the count
of flushes the step asked for (fsync and the like, empty when not counted), and for Tessaly's rows
against a server the logins its run log records, and for a row against a server the requests the server
answered during the step (empty where the server keeps no account of them); the table shows them with
their count per item of the tree (--tree-items: files, folders and links). A server
storage's row ("Tessaly <kind> (<mode>)") gets its ratio to the plain client of that server. With several rounds a row shows the median wall and CPU time, the
highest peak and load, and fails when it failed in any round.

The rows "Tessaly (journal)" (runs that replay the change journal) have targets of their own: no-change
≤ 0.3× and after-change ≤ 0.5× rsync's pass of the same step; with --shape many the full-scan rows
must reach first ≤ 1.0× `cp -a` and no-change ≤ 1.0× rsync's no-change pass.
"""
import argparse
import statistics

parser = argparse.ArgumentParser()
parser.add_argument("--tree-bytes", type=int, required=True)
parser.add_argument("--tree-items", type=int, default=0)
parser.add_argument("--scale", required=True)
parser.add_argument("--shape", default="normal")
parser.add_argument("rounds", nargs="+")
arguments = parser.parse_args()
tree = arguments.tree_bytes
items = arguments.tree_items
scale = arguments.scale


def merged(files):
    order, cells = [], {}
    for name in files:
        for line in open(name):
            if not line.strip():
                continue
            r = line.rstrip("\n").split("\t")
            r += [""] * (11 - len(r))
            key = (r[0], r[1])
            if key not in cells:
                order.append(key)
                cells[key] = []
            cells[key].append(r)
    rows = []
    for key in order:
        runs = cells[key]
        loads = [float(r[5]) for r in runs if r[5]]
        load = f"{max(loads):.2f}" if loads else ""
        failed = [r for r in runs if r[2] == "failed"]
        servers = [float(r[7]) for r in runs if r[7]]
        server = f"{statistics.median(servers):.2f}" if servers else ""
        counts = [int(r[8]) for r in runs if r[8] and r[2] != "failed"]
        flushes = f"{statistics.median(counts):.0f}" if counts else ""
        login_counts = [int(r[9]) for r in runs if r[9]]
        logins = f"{statistics.median(login_counts):.0f}" if login_counts else ""
        request_counts = [int(r[10]) for r in runs if r[10] and r[2] != "failed"]
        requests = f"{statistics.median(request_counts):.0f}" if request_counts else ""
        if failed:
            rows.append([*key, "failed", "", "", load, failed[0][6], server, flushes, logins, ""])
            continue
        rows.append([*key, f"{statistics.median(float(r[2]) for r in runs):.2f}",
                     f"{statistics.median(float(r[3]) for r in runs):.2f}",
                     str(max(int(r[4]) for r in runs)), load, "", server, flushes, logins, requests])
    return rows


rows = merged(arguments.rounds)
wall = {(r[0], r[1]): float(r[2]) for r in rows if r[2] != "failed"}
peak = {(r[0], r[1]): int(r[4]) / 1024 for r in rows if r[2] != "failed"}
cp_first = wall.get(("cp -a", "first"))
cp_restore = wall.get(("cp -a", "restore"))
rsync_same = wall.get(("rsync", "no-change"))
rsync_after = wall.get(("rsync", "after-change"))
many = arguments.shape == "many"

# step: (reference wall time, its name, the most the ratio may be)
TARGETS = {
    "first": (cp_first, "cp -a", 1.0 if many else 1.25),
    "no-change": (rsync_same, "rsync no-change", 1.0 if many else 1.5),
    "restore": (cp_restore, "cp -a", 1.3),
}
JOURNAL = "Tessaly (journal)"
JOURNAL_TARGETS = {
    "no-change": (rsync_same, "rsync no-change", 0.3),
    "after-change": (rsync_after, "rsync after-change", 0.5),
}
PEAK_MIB = 100


# The plain client each server kind is compared with.
PLAIN = {"ftp": "lftp (ftp)", "webdav": "lftp (webdav)", "webdavs": "lftp (webdavs)",
         "sftp": "sftp -b (sftp-key)", "sftp-key": "sftp -b (sftp-key)", "zvf": "rsync ssh (zvf)",
         "smb": "cp -a (smb)",
         "swift": "swift upload/download (swift)", "swifts": "swift upload/download (swifts)",
         "gdrive": "curl (gdrive)", "gcs": "curl (gcs)", "dropbox": "curl (dropbox)"}


def server_kind(tool):
    parts = tool.split(" ")
    return parts[1] if len(parts) == 3 and parts[0] == "Tessaly" else None


def ratio(step, value, tool=""):
    kind = server_kind(tool)
    if kind:
        plain = PLAIN.get(kind)
        reference = wall.get((plain, step)) if plain else None
        return f"{value / reference:.2f}× {plain}" if reference else ""
    reference = TARGETS.get(step)
    if step == "after-change":
        reference = (rsync_after, "rsync after-change", None)
    if not reference or not reference[0]:
        return ""
    return f"{value / reference[0]:.2f}× {reference[1]}"


rounds = len(arguments.rounds)
print(f"Tree: {tree / 1e6:.0f} MB{f', {items} items' if items else ''} (scale {scale}{', many small files' if many else ''})" + (f", median of {rounds} rounds" if rounds > 1 else "") + ".\n")
def requests_cell(count):
    """The requests a server answered, with their count per item of the tree where it is known."""
    if not count:
        return ""
    return f"{count} ({int(count) / items:.1f})" if items else count


print("| program | step | wall s | CPU s | peak MiB | server CPU s | requests (per item) | flushes | logins | ratio | load |")
print("|---|---|---:|---:|---:|---:|---:|---:|---:|---|---:|")
for r in rows:
    load = r[5]
    server = r[7]
    flushes = r[8]
    logins = r[9]
    requests = requests_cell(r[10])
    if r[2] == "failed":
        print(f"| {r[0]} | {r[1]} | failed | | | {server} | {requests} | {flushes} | {logins} | {r[6]} | {load} |")
        continue
    print(f"| {r[0]} | {r[1]} | {float(r[2]):.2f} | {float(r[3]):.2f} | {int(r[4]) / 1024:.1f} | {server} | "
          f"{requests} | {flushes} | {logins} | {ratio(r[1], float(r[2]), r[0])} | {load} |")

tools = sorted({r[0] for r in rows if r[0].startswith("Tessaly") and not server_kind(r[0])})
if tools:
    print()
for tool in tools:
    verdicts = []
    for step, (reference, name, most) in (JOURNAL_TARGETS if tool == JOURNAL else TARGETS).items():
        value = wall.get((tool, step))
        if value is None or not reference:
            verdicts.append(f"{step} ≤ {most}× {name}: not measured")
            continue
        met = "met" if value <= most * reference else "missed"
        verdicts.append(f"{step} ≤ {most}× {name}: {met} ({value / reference:.2f}×)")
    # A backup flushes what it stores: the fair anchor is a copy that is flushed too.
    synced = wall.get(("cp -a then sync", "first"))
    first = wall.get((tool, "first"))
    if synced and first is not None and tool != JOURNAL:
        verdicts.append(f"first to cp -a then sync: {first / synced:.2f}×")
    peaks = [v for (t, _), v in peak.items() if t == tool]
    failed = [r[1] for r in rows if r[0] == tool and r[2] == "failed"]
    if peaks:
        met = "met" if max(peaks) <= PEAK_MIB else "missed"
        verdicts.append(f"peak ≤ {PEAK_MIB} MiB: {met} ({max(peaks):.1f} MiB)")
    if failed:
        verdicts.append("failed: " + ", ".join(failed))
    print(f"- {tool}: " + "; ".join(verdicts) + ".")
