"""Times export and import beside snapshot --save and find (see bench/listings.sh)."""

import argparse
import os
import shutil
import subprocess
import tempfile
import time

FIND_FORMAT = "%y\\t%s\\t%T@\\t%C@\\t%m\\t%U\\t%G\\t%i\\t%D\\t%n\\t%l\\0%P\\0"


def make_tree(root, files):
    per_folder = 100
    for f in range(files):
        folder = os.path.join(root, "d%d" % (f // per_folder // 100), "e%d" % (f // per_folder))
        if f % per_folder == 0:
            os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "f%d.txt" % f), "w") as out:
            out.write("x" * (f % 7))


def best(rounds, command, stdout=subprocess.DEVNULL):
    times = []
    for _ in range(rounds):
        start = time.monotonic()
        if stdout is subprocess.DEVNULL:
            subprocess.run(command, check=True, stdout=stdout, stderr=subprocess.DEVNULL)
        else:
            with open(stdout, "wb") as out:
                subprocess.run(command, check=True, stdout=out, stderr=subprocess.DEVNULL)
        times.append(time.monotonic() - start)
    return min(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--files", type=int, default=200000)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="moheng-listings-bench-", dir=os.environ.get("BENCH_DIR", "/var/tmp"))
    try:
        tree = os.path.join(work, "tree")
        run = os.path.join(work, "run")
        os.makedirs(run)
        make_tree(tree, args.files)
        cli = [args.cli, "--quiet", "--dir", run]
        saved = os.path.join(work, "t.snap")
        listing = os.path.join(work, "t.find")
        rows = [
            ("snapshot 1 -r --attributes --save", best(args.rounds, cli + ["snapshot", "1", tree, "-r", "--attributes", "--save", saved])),
            ("export (saved snapshot)", best(args.rounds, cli + ["export", saved, os.path.join(work, "t.tsv")])),
            ("find -printf recipe", best(args.rounds, ["find", tree, "-printf", FIND_FORMAT], stdout=listing)),
            ("import find --save", best(args.rounds, cli + ["import", "find", listing, tree, "--save", os.path.join(work, "i.snap")])),
        ]
        print("%d files, best of %d rounds" % (args.files, args.rounds))
        for name, seconds in rows:
            print("  %-36s %8.3f s" % (name, seconds))
        print("  export / snapshot --save            %8.2f" % (rows[1][1] / rows[0][1]))
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
