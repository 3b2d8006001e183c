#!/usr/bin/env python3
"""Sorts the flushes of one run by what they flush, from an strace log of the run:

    strace -f -y --seccomp-bpf -qq -e trace=fsync,fdatasync,syncfs -o LOG Tessaly -backup-now Bench
    flush-kinds.py LOG STORAGE

STORAGE is the storage folder of the job (a local disk storage). Each flush is counted once (the
first line of a call strace splits over threads) under one kind: a body, a node record (".nds" and
the files of ".savednodes"), a journal, a folder (the rollback folders, ".savednodes", any other),
or a file outside the storage (settings, logs). The transactions are counted by their journals (one
journal write each), so the last line gives the flushes per transaction. Run it right after the run:
a folder is told from a file by looking at the path, so what the run removed since counts as a file.
"""
import collections
import os
import re
import sys

if len(sys.argv) != 3:
    sys.exit(__doc__)
storage = sys.argv[2].rstrip("/")
call = re.compile(r"^\d+\s+(fsync|fdatasync|syncfs)\(\d+<([^>]*)>")


def unescaped(path):
    # strace writes the bytes of non-ASCII names as octal escapes.
    raw = re.sub(rb"\\([0-7]{3})", lambda o: bytes([int(o.group(1), 8)]), path.encode())
    return raw.decode("utf-8", "replace")


kinds = collections.Counter()
folders = collections.Counter()
for line in open(sys.argv[1], errors="replace"):
    found = call.match(line)
    if not found:
        continue
    path = unescaped(found.group(2))
    name = os.path.basename(path)
    if path != storage and not path.startswith(storage + "/"):
        kind = "file outside the storage"
    elif "journal" in name:
        kind = "journal"
    elif name == "rollback" or os.path.isdir(path):
        kind = "folder: " + {"rollback": "rollback", ".savednodes": ".savednodes"}.get(name, "other")
        folders[path] += 1
    elif "/.savednodes/" in path or name.endswith(".nds"):
        kind = "node record"
    else:
        kind = "body"
    kinds[kind] += 1
for kind, count in kinds.most_common():
    print(f"{count:9d}  {kind}")
inside = sum(count for kind, count in kinds.items() if kind != "file outside the storage")
journals = kinds["journal"]
print(f"{sum(kinds.values()):9d}  in all; {len(folders)} folders flushed, the most often: "
      + ", ".join(f"{os.path.relpath(p, storage)} {n}×" for p, n in folders.most_common(3)))
if journals:
    print(f"{journals:9d}  transactions: {inside / journals:.1f} flushes of the storage each, "
          f"{(inside - kinds['body']) / journals:.1f} besides the bodies")
