#!/usr/bin/env python3
"""Times the content work (folders --content, snapshot --hash, the stat-data trust) against
diff -rq, rsync -rcn, mtree, aide and the read limit, on a tree with real file contents.

Run through bench/content.sh, which installs the peers and builds the tool. Trees, in a
temporary folder under --dir: A (files of a realistic spread of sizes), C (cp -a of A), M (cp -a
of A with 1% of the files changed, half of them keeping size and time) and S (cp -a of A, taken
as snapshot 1 with hashes and then changed like M, in place, for the second snapshot).

Every figure is the median over rounds; in each round every command of a group runs once, in
an order that rotates from round to round, and a ratio is taken within its round, so that load
from other processes falls on both sides alike. The page cache is warm (each group runs once
before its rounds); --cold adds one run of a few commands after dropping the caches.
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

BASE_TIME = 1_700_000_000


def size_of(rng):
    """About 30 KB on average: many small files, a few large ones."""
    r = rng.random()
    if r < 0.70:
        low, high = 100, 8 << 10
    elif r < 0.95:
        low, high = 8 << 10, 64 << 10
    elif r < 0.995:
        low, high = 64 << 10, 512 << 10
    else:
        low, high = 1 << 20, 4 << 20
    return int(low * (high / low) ** rng.random())


def make_tree(top, files, rng):
    pool = os.urandom(64 << 20)
    folders = max(1, files // 40)
    paths = []
    for i in range(files):
        folder = os.path.join(f"d{i % 7}", f"f{(i // 7) % max(1, folders // 7)}")
        os.makedirs(os.path.join(top, folder), exist_ok=True)
        rel = os.path.join(folder, f"file{i}.dat")
        size = size_of(rng)
        at = rng.randrange(0, len(pool) - size)
        with open(os.path.join(top, rel), "wb") as f:
            f.write(pool[at:at + size])
        os.utime(os.path.join(top, rel), (BASE_TIME, BASE_TIME))
        paths.append(rel)
    return paths


def mutate(top, paths, rng):
    """1% of the files: half get other bytes under the same size and time, half grow."""
    picked = rng.sample(paths, max(2, len(paths) // 100))
    for n, rel in enumerate(picked):
        path = os.path.join(top, rel)
        st = os.stat(path)
        with open(path, "r+b") as f:
            if n % 2 == 0 and st.st_size > 0:
                at = rng.randrange(st.st_size)
                f.seek(at)
                byte = f.read(1)
                f.seek(at)
                f.write(bytes([byte[0] ^ 0xFF]))
            else:
                f.seek(0, 2)
                f.write(b"grown")
        if n % 2 == 0:
            os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))
    return len(picked)


def run(command, cwd):
    """Wall seconds and peak RSS (KiB) of a bash command, through GNU time."""
    with tempfile.NamedTemporaryFile("r", dir=cwd, prefix="rss-") as rss:
        start = time.perf_counter()
        done = subprocess.run(["/usr/bin/time", "-q", "-f", "%M", "-o", rss.name, "bash", "-c",
                               command], cwd=cwd, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE)
        wall = time.perf_counter() - start
        if done.returncode not in (0, 1):
            sys.exit(f"failed ({done.returncode}): {command}\n{done.stderr.decode()[-2000:]}")
        text = rss.read().strip().splitlines()
        return wall, int(text[-1]) if text else 0


def rounds_of(group, cwd, rounds):
    """Runs each command of a {name: command} group once per round, the order rotating, after
    one warm-up run of each; gives each name's list of (wall, rss)."""
    names = list(group)
    for name in names:
        run(group[name], cwd)
    samples = {name: [] for name in names}
    for r in range(rounds):
        order = names[r % len(names):] + names[:r % len(names)]
        for name in order:
            samples[name].append(run(group[name], cwd))
    return samples


def report(title, samples, ours, theirs, target=None):
    print(f"\n### {title}\n")
    print("| command | median wall s | peak RSS MiB |")
    print("|---|---:|---:|")
    for name, values in samples.items():
        print(f"| {name} | {statistics.median(w for w, _ in values):.3f} | "
              f"{max(r for _, r in values) / 1024:.1f} |")
    print()
    for other in theirs:
        ratios = [a[0] / b[0] for a, b in zip(samples[ours], samples[other])]
        line = f"- {ours} ÷ {other}: **{statistics.median(ratios):.2f}×**"
        if target and other in target:
            line += f" (target {target[other]})"
        print(line)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--files", type=int, default=100_000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--dir", default=os.environ.get("BENCH_DIR", "/var/tmp"))
    parser.add_argument("--cold", action="store_true")
    parser.add_argument("--baseline", help="another build of the tool, timed beside --cli")
    parser.add_argument("--only-identical", action="store_true",
                        help="make A and C only, and time the identical trees only")
    args = parser.parse_args()
    cli = os.path.abspath(args.cli)
    have = {tool: shutil.which(tool) is not None for tool in ("xxhsum", "mtree", "aide", "rsync")}

    with tempfile.TemporaryDirectory(dir=args.dir, prefix="moheng-content-") as work:
        rng = random.Random(22)
        t0 = time.perf_counter()
        paths = make_tree(os.path.join(work, "A"), args.files, rng)
        copies = ("C",) if args.only_identical else ("C", "M", "S")
        for copy in copies:
            subprocess.run(["cp", "-a", "A", copy], cwd=work, check=True)
        changed = 0 if args.only_identical else mutate(os.path.join(work, "M"), paths,
                                                         random.Random(1))
        size = int(subprocess.run(["du", "-sb", "A"], cwd=work, capture_output=True, text=True,
                                  check=True).stdout.split()[0])
        in_m = "" if args.only_identical else \
            f"{changed} changed in M (half keeping size and time); "
        print(f"## Content workload: {args.files} files, {size / 1e9:.2f} GB in A; {in_m}"
              f"{args.rounds} rounds, {os.cpu_count()} cores; "
              f"trees made in {time.perf_counter() - t0:.0f} s")
        os.mkdir(os.path.join(work, "run"))
        ours = f"{cli} --dir run --quiet"
        read_both = "find A C -type f -print0 | xargs -0 -P2 cat >/dev/null"
        read_a = "find A -type f -print0 | xargs -0 -P2 cat >/dev/null"

        group = {"folders --content": f"{ours} folders A C - --recursive --content >/dev/null",
                 "diff -rq": "diff -rq A C >/dev/null",
                 "read limit (2 readers)": read_both}
        if have["xxhsum"]:
            # cat maps a fresh buffer for every file, which costs more than reading a small
            # one on some machines; xxhsum reads both trees without that.
            group["xxhsum A C (2 readers)"] = \
                "find A C -type f -print0 | xargs -0 -P2 xxhsum -H2 >/dev/null"
        if args.baseline:
            group["baseline --content"] = (f"{os.path.abspath(args.baseline)} --dir run --quiet "
                                           "folders A C - --recursive --content >/dev/null")
        report("Identical trees: folders A C --content", rounds_of(group, work, args.rounds),
               "folders --content", [n for n in group if n != "folders --content"],
               {"diff -rq": "≤ 0.5×", "read limit (2 readers)": "≤ 1.25×",
                "xxhsum A C (2 readers)": "≤ 1.25×"})
        if args.only_identical:
            return

        group = {"folders --content": f"{ours} folders A M - --recursive --content >/dev/null",
                 "diff -rq": "diff -rq A M >/dev/null"}
        if have["rsync"]:
            group["rsync -rcn --delete"] = "rsync -rcn --delete A/ M/ >/dev/null"
        report("1% changed: folders A M --content", rounds_of(group, work, args.rounds),
               "folders --content", [n for n in group if n != "folders --content"])

        aide_conf = os.path.join(work, "aide.conf")
        with open(aide_conf, "w") as f:
            f.write(f"database_out=file:{work}/aide.db.new\ngzip_dbout=no\n{work}/A sha256\n")
        group = {"snapshot --hash": f"{ours} snapshot 1 A --recursive --hash",
                 "snapshot --hash sha256": f"{ours} snapshot 1 A --recursive --hash sha256",
                 "read limit (2 readers)": read_a}
        if have["xxhsum"]:
            group["xargs -P2 xxhsum -H2"] = \
                "find A -type f -print0 | xargs -0 -P2 xxhsum -H2 >/dev/null"
        if have["mtree"]:
            group["mtree -c -K sha256digest"] = "mtree -c -K sha256digest -p A >/dev/null"
        if have["aide"]:
            group["aide --init (sha256)"] = f"aide -c {aide_conf} --init >/dev/null"
        samples = rounds_of(group, work, args.rounds)
        others = [n for n in group if not n.startswith("snapshot")]
        report("Hashing snapshot of A", samples, "snapshot --hash", others,
               {"read limit (2 readers)": "≤ 1.25×", "mtree -c -K sha256digest": "≤ 0.3×",
                "aide --init (sha256)": "≤ 0.1×"})
        if have["mtree"]:
            ratios = [a[0] / b[0] for a, b in zip(samples["snapshot --hash sha256"],
                                                    samples["mtree -c -K sha256digest"])]
            print(f"- snapshot --hash sha256 ÷ mtree -c -K sha256digest: "
                  f"**{statistics.median(ratios):.2f}×** (target ≤ 0.5×)")
        rss = max(r for _, r in samples["snapshot --hash"])
        print(f"- peak memory of snapshot --hash: {rss / 1024:.1f} MiB, "
              f"{rss * 1024 / args.files:.0f} B per file (target ≤ 250 B at 1M files)")

        # The second snapshot of S: snapshot 1 with hashes once, then 1% changed in place.
        subprocess.run(f"{ours} snapshot 1 S --recursive --hash", shell=True, cwd=work, check=True,
                       stdout=subprocess.DEVNULL)
        mutate(os.path.join(work, "S"), paths, random.Random(1))
        group = {"snapshot 2 --hash (stat cache)": f"{ours} snapshot 2 S --recursive --hash",
                 "snapshot 2 (no hashes)": f"{ours} snapshot 2 S --recursive",
                 "snapshot 2 --hash --verify-all":
                     f"{ours} snapshot 2 S --recursive --hash --verify-all"}
        if args.baseline:
            group["baseline snapshot 2 --hash"] = (f"{os.path.abspath(args.baseline)} --dir run "
                                                   "--quiet snapshot 2 S --recursive --hash")
        samples = rounds_of(group, work, args.rounds)
        report("Second snapshot, 1% changed since the first", samples,
               "snapshot 2 --hash (stat cache)",
               [n for n in group if n != "snapshot 2 --hash (stat cache)"],
               {"snapshot 2 (no hashes)": "≤ 1.3×", "snapshot 2 --hash --verify-all": "≤ 0.1×"})
        for name in ("snapshot 2 --hash (stat cache)", "baseline snapshot 2 --hash"):
            if name in samples:
                rss = max(r for _, r in samples[name])
                print(f"- peak memory of {name}: {rss / 1024:.1f} MiB, "
                      f"{rss * 1024 / args.files:.0f} B per file")
        summary = subprocess.run(f"{cli} --dir run snapshot 2 S --recursive --hash", shell=True,
                                 cwd=work, capture_output=True, text=True).stderr.strip()
        print(f"- its summary: `{summary.splitlines()[-1]}`")

        if args.cold:
            print("\n### Cold cache (one run each, after `echo 3 > /proc/sys/vm/drop_caches`)\n")
            cold = [("folders --content A C",
                     f"{ours} folders A C - --recursive --content >/dev/null"),
                    ("diff -rq A C", "diff -rq A C >/dev/null"),
                    ("read limit A C (2 readers)", read_both),
                    ("snapshot --hash A", f"{ours} snapshot 1 A --recursive --hash"),
                    ("snapshot 2 --hash S (stat cache)",
                     f"{ours} snapshot 2 S --recursive --hash"),
                    ("snapshot 2 --hash --verify-all S",
                     f"{ours} snapshot 2 S --recursive --hash --verify-all")]
            for name, command in cold:
                subprocess.run(["sync"], check=True)
                with open("/proc/sys/vm/drop_caches", "w") as f:
                    f.write("3\n")
                wall, _ = run(command, work)
                print(f"- {name}: {wall:.2f} s")


if __name__ == "__main__":
    main()
