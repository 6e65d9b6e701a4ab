"""Times `snapshot --exclude-from` with many patterns, and "**" on a deep path (see bench/exclude.sh)."""

import argparse
import os
import shutil
import subprocess
import tempfile
import time


def make_tree(root, folders, files_per_folder):
    for d in range(folders):
        folder = os.path.join(root, "d%d" % d)
        os.makedirs(folder)
        for f in range(files_per_folder):
            open(os.path.join(folder, "f%d.txt" % f), "w").close()
    for name in ("a.txt", "b.log"):
        open(os.path.join(root, name), "w").close()


def make_deep(root, depth):
    folder = root
    for i in range(depth):
        folder = os.path.join(folder, "n%d" % i)
    os.makedirs(folder)
    open(os.path.join(folder, "x"), "w").close()


# Pattern sets of `count` patterns each, none of which matches the tree: every file is
# held against all of them.
def pattern_sets(count):
    quarter = count // 4
    return {
        "plain names": ["nomatch-%d.txt" % i for i in range(count)],
        "endings *.extN": ["*.ext%d" % i for i in range(count)],
        "anchored dir*N/x?": ["dir*%d/x?" % i for i in range(count)],
        "mixed": (["nomatch-%d.txt" % i for i in range(2 * quarter)]
                  + ["*.ext%d" % i for i in range(quarter)]
                  + ["dir*%d/x?" % i for i in range(quarter)]),
        # The worst kept: every pattern begins with the names' first byte.
        "f*N?x (same first byte as every name)": ["f*%d?x" % i for i in range(count)],
    }


def timed(command):
    start = time.monotonic()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--patterns", type=int, default=100000)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="moheng-exclude-bench-", dir=os.environ.get("BENCH_DIR", "/var/tmp"))
    try:
        tree = os.path.join(work, "tree")
        make_tree(tree, 40, 100)
        deep = os.path.join(work, "deep")
        make_deep(deep, 40)
        run = os.path.join(work, "run")
        os.makedirs(run)
        base = [args.cli, "--dir", run, "snapshot", "1"]
        print("%d files in 40 folders, %d patterns each set, best of %d" % (40 * 100 + 2, args.patterns, args.rounds))
        print("%-40s %8.3f s" % ("no patterns", min(timed(base + [tree, "--recursive"]) for _ in range(args.rounds))))
        for name, patterns in pattern_sets(args.patterns).items():
            path = os.path.join(work, "patterns.txt")
            with open(path, "w") as f:
                f.write("\n".join(patterns) + "\n")
            best = min(timed(base + [tree, "--recursive", "--exclude-from", path]) for _ in range(args.rounds))
            print("%-40s %8.3f s" % (name, best))
        for parts in (8, 20, 40):
            pattern = "**/" * parts + "x"
            best = min(timed(base + [deep, "--recursive", "--exclude", pattern]) for _ in range(args.rounds))
            print("%-40s %8.3f s" % ("one file 40 folders deep, %d x **/" % parts, best))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
