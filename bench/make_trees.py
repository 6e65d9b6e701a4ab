#!/usr/bin/env python3
"""Builds two synthetic trees for the benchmark: A, and B that differs from A by about 1%.

B lacks some of A's files, has some of its own, and has some of A's files with a new
modification time (a different second). Every other file has the same time in both trees,
so that a before-and-after comparison of A then B finds exactly those changes.

Usage: make_trees.py OUT_DIR FILES FOLDERS
"""
import os
import random
import sys

BASE_TIME = 1_700_000_000
ALPHABET = "abcdefghijklmnopqrstuvwxyz0123456789_-"
NON_ASCII = ["照片", "résumé", "данные", "文档", "naïve"]


def make_name(rng, used):
    while True:
        length = rng.choice([3, 5, 8, 12, 16, 24, 40, 64])
        name = "".join(rng.choice(ALPHABET) for _ in range(length))
        if rng.random() < 0.01:
            name = rng.choice(NON_ASCII) + name
        if rng.random() < 0.7:
            name += rng.choice([".txt", ".jpg", ".c", ".h", ".dat", ".json"])
        # Names that differ only in letter case would share an entry in the tool.
        if name.lower() not in used:
            used.add(name.lower())
            return name


def folder_shape(folders):
    """Three levels whose sizes multiply to about the number of folders."""
    top = max(2, round((folders / 50) ** (1 / 2) / 4 * 2))
    mid = max(2, round((folders / top) ** 0.5 / 1.2))
    low = max(1, round(folders / (top * mid)))
    return top, mid, low


def main():
    out, files, folders = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    rng = random.Random(1314)
    top, mid, low = folder_shape(folders)
    tree_a, tree_b = os.path.join(out, "A"), os.path.join(out, "B")

    dirs = [""]
    used = set()
    for i in range(top):
        d1 = f"d{i}_" + make_name(rng, used).split(".")[0]
        dirs.append(d1)
        for j in range(mid):
            d2 = f"{d1}/m{j}"
            dirs.append(d2)
            for k in range(low):
                dirs.append(f"{d2}/s{k}")
    for tree in (tree_a, tree_b):
        for d in dirs:
            os.makedirs(os.path.join(tree, d), exist_ok=True)

    # A file may not take the name of a subfolder beside it: creating it would open the folder.
    used_by_dir = {d: set() for d in dirs}
    for d in dirs[1:]:
        parent, _, name = d.rpartition("/")
        used_by_dir[parent].add(name.lower())
    counts = {"files_a": 0, "files_b": 0, "removed": 0, "added": 0, "touched": 0}

    def create(path, mtime):
        fd = os.open(path, os.O_CREAT | os.O_WRONLY, 0o644)
        try:
            os.utime(fd, (mtime, mtime))
        finally:
            os.close(fd)

    for n in range(files):
        d = rng.choice(dirs)
        name = make_name(rng, used_by_dir[d])
        rel = f"{d}/{name}" if d else name
        mtime = BASE_TIME + rng.randrange(10_000_000)
        roll = rng.random()
        if roll < 0.004:  # only in B
            create(os.path.join(tree_b, rel), mtime)
            counts["added"] += 1
            counts["files_b"] += 1
            continue
        create(os.path.join(tree_a, rel), mtime)
        counts["files_a"] += 1
        if roll < 0.008:  # only in A
            counts["removed"] += 1
            continue
        if roll < 0.010:  # in both, touched to a new second in B
            mtime += 7
            counts["touched"] += 1
        create(os.path.join(tree_b, rel), mtime)
        counts["files_b"] += 1

    counts["folders"] = len(dirs)
    print(" ".join(f"{k}={v}" for k, v in counts.items()))


if __name__ == "__main__":
    main()
