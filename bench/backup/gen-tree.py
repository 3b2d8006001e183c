#!/usr/bin/env python3
"""Writes the benchmark's source tree: the same bytes, names, modes and times on every run.

At scale 1.0 (about 1 GB): ~10,000 small files in ~400 folders, 200 medium files, 8 large files of
64 MiB, symbolic links and non-ASCII names. --scale shrinks the counts and sizes in proportion
(0.05 gives a tree of about 50 MB). --change PERCENT rewrites that share of the small and medium
files in place (a new deterministic content and a later time), as a user's day of edits would.
--shape many writes many small files instead: at scale 1.0, 1,000,000 files of a few KB (half of them
under 2 KB) in 10,000 folders of 100 files, two levels deep, with non-ASCII names and a few links.
"""
import argparse
import os
import random
import sys

NAMES = ["rapport", "données", "Ärger", "straße", "日本語", "προϋπόθεση", "notes", "img", "src", "café",
         "Zoë", "naïve", "build", "docs", "übung", "ñandú"]
EPOCH = 1_600_000_000  # fixed times, so two trees made apart compare equal


def content(rng, size):
    # Half of the files compress well (text-like), half do not (media-like).
    if rng.random() < 0.5:
        line = (" ".join(rng.choice(NAMES) for _ in range(12)) + "\n").encode()
        return (line * (size // len(line) + 1))[:size]
    return rng.randbytes(size)


def write(path, data, mtime, mode=0o644):
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)
    os.utime(path, (mtime, mtime))


def large(path, size, seed, mtime):
    rng = random.Random(seed)
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(left, 1 << 20)
            f.write(rng.randbytes(n))
            left -= n
    os.utime(path, (mtime, mtime))


def generate(root, scale):
    rng = random.Random(20261214)
    folders = max(4, int(400 * scale))
    small = max(20, int(10_000 * scale))
    medium = max(2, int(200 * scale))
    large_count = 8 if scale >= 0.5 else max(1, int(8 * scale * 2))
    large_size = int(64 * 2**20 * min(1.0, scale * 2)) or 2**20
    paths = []
    for i in range(folders):
        depth = 1 + i % 4
        parts = [f"{rng.choice(NAMES)}-{i // (4 ** (depth - d - 1)) % 97}" for d in range(depth)]
        paths.append(os.path.join(root, *parts))
    for p in paths:
        os.makedirs(p, exist_ok=True)
    for i in range(small):
        folder = paths[i % folders]
        size = int(rng.expovariate(1 / 12_000)) + 1 if i % 10 else 0
        write(os.path.join(folder, f"{rng.choice(NAMES)}_{i}.txt"), content(rng, size), EPOCH + i,
              0o600 if i % 17 == 0 else 0o644)
    for i in range(medium):
        size = rng.randint(256 * 1024, 3 * 2**20)
        write(os.path.join(paths[(i * 7) % folders], f"medium_{i}.bin"), content(rng, size), EPOCH + 50_000 + i)
    os.makedirs(os.path.join(root, "large"), exist_ok=True)
    for i in range(large_count):
        large(os.path.join(root, "large", f"disk-{i}.img"), large_size, 1000 + i, EPOCH + 90_000 + i)
    for i in range(0, folders, 25):
        link = os.path.join(paths[i], f"link-{i}")
        if not os.path.lexists(link):
            os.symlink(os.path.relpath(paths[(i + 1) % folders], paths[i]), link)
    os.chmod(paths[0], 0o750)
    for p in reversed(paths):
        os.utime(p, (EPOCH, EPOCH))


def generate_many(root, scale):
    rng = random.Random(20261215)
    folders = max(10, int(10_000 * scale))
    per_folder = 100
    for i in range(folders):
        folder = os.path.join(root, f"{NAMES[(i // 100) % len(NAMES)]}-{i // 100}", f"{rng.choice(NAMES)}-{i % 100}")
        os.makedirs(folder, exist_ok=True)
        for j in range(per_folder):
            size = int(rng.expovariate(1 / 3_000)) if j % 10 else 0
            write(os.path.join(folder, f"{NAMES[j % len(NAMES)]}_{j}.txt"), content(rng, size),
                  EPOCH + i * per_folder + j, 0o600 if j % 17 == 0 else 0o644)
        if i % 100 == 99:
            os.symlink(f"{NAMES[0]}_1.txt", os.path.join(folder, "link"))
        os.utime(folder, (EPOCH, EPOCH))
    for name in os.listdir(root):
        os.utime(os.path.join(root, name), (EPOCH, EPOCH))


def change(root, percent, round_):
    files = []
    for d, _, names in os.walk(root):
        if os.path.basename(d) == "large":
            continue
        files += [os.path.join(d, n) for n in sorted(names) if not os.path.islink(os.path.join(d, n))]
    files.sort()
    rng = random.Random(round_)
    count = max(1, len(files) * percent // 100)
    for path in rng.sample(files, min(count, len(files))):
        st = os.stat(path)
        write(path, content(rng, max(1, st.st_size)), EPOCH + 200_000 + round_, st.st_mode & 0o7777)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("root")
    p.add_argument("--scale", type=float, default=1.0)
    p.add_argument("--shape", choices=["normal", "many"], default="normal")
    p.add_argument("--change", type=int, metavar="PERCENT")
    p.add_argument("--round", type=int, default=1, help="seed of a change round")
    a = p.parse_args()
    if a.change is not None:
        change(a.root, a.change, a.round)
    else:
        if os.path.exists(a.root) and os.listdir(a.root):
            sys.exit(f"{a.root} is not empty")
        os.makedirs(a.root, exist_ok=True)
        (generate_many if a.shape == "many" else generate)(a.root, a.scale)


if __name__ == "__main__":
    main()
