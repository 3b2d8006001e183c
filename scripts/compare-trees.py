#!/usr/bin/env python3
"""Compares two folder trees the way a restore must match its source: names, types, sizes, permission
bits, modification times (whole seconds), link targets and the SHA-256 of every file's contents.

    scripts/compare-trees.py SOURCE RESTORED [--ignore NAME ...]

Prints "identical (…)" and exits 0, or prints each difference (one line each) and exits 1. Times are
compared to the second: the stored format keeps whole seconds, so a restore cannot give back a time's
fraction; the verdict says so.
"""
import argparse
import hashlib
import os
import stat
import sys


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def manifest(root, ignore):
    entries = {}
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in ignore)
        for name in sorted(dirs + [f for f in files if f not in ignore]):
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root)
            st = os.lstat(path)
            if stat.S_ISLNK(st.st_mode):
                entries[rel] = ("link", os.readlink(path), None, None, None)
            elif stat.S_ISDIR(st.st_mode):
                entries[rel] = ("folder", None, stat.S_IMODE(st.st_mode), None, None)
            elif stat.S_ISREG(st.st_mode):
                entries[rel] = ("file", st.st_size, stat.S_IMODE(st.st_mode), int(st.st_mtime), digest(path))
            else:
                entries[rel] = ("other", None, stat.S_IMODE(st.st_mode), None, None)
    return entries


FIELDS = ("type", "size or target", "mode", "time", "SHA-256")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("source")
    p.add_argument("restored")
    p.add_argument("--ignore", action="append", default=[])
    a = p.parse_args()
    left, right = manifest(a.source, set(a.ignore)), manifest(a.restored, set(a.ignore))
    differences = []
    for rel in sorted(set(left) | set(right)):
        if rel not in right:
            differences.append(f"missing in the restore: {rel}")
        elif rel not in left:
            differences.append(f"not in the source: {rel}")
        else:
            for field, x, y in zip(FIELDS, left[rel], right[rel]):
                if x != y:
                    shown = (oct(x), oct(y)) if field == "mode" and x is not None and y is not None else (x, y)
                    differences.append(f"{rel}: {field} {shown[0]} != {shown[1]}")
                    break
    if differences:
        print("\n".join(differences))
        return 1
    print("identical (times compared to the second: the stored format keeps whole seconds)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
