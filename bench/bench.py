#!/usr/bin/env python3
"""Times the tool's two jobs against their shell baselines and floors on synthetic trees.

Run through bench/run.sh, which installs what is needed and builds the tool.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SIZES = {"quick": (100_000, 5_000), "full": (1_000_000, 50_000)}
HEADING_ONLY_IN_B = "**B文件夹有A文件夹无的文件**"
HEADING_ONLY_IN_A = "**A文件夹有B文件夹无的文件**"
HEADINGS_MODE_ONE = ["*********新增的文件*********", "*********被删除的文件*********",
                     "*********被修改过的文件*********"]


def sh(command, cwd):
    subprocess.run(["bash", "-c", command], cwd=cwd, check=True)


def timed(command, cwd):
    start = time.perf_counter()
    sh(command, cwd)
    return time.perf_counter() - start


class Bench:
    def __init__(self, cli, work, size):
        self.cli, self.work, self.size = cli, work, size
        self.snapshots = os.path.join(work, "snapshots")
        os.makedirs(self.snapshots, exist_ok=True)

    def tool(self, args):
        return f"{self.cli} --dir {self.snapshots} {args}"

    # Two folders: A against B.
    def folders_ours(self):
        return timed(self.tool("folders A B report-folders.txt --recursive") + " >/dev/null", self.work)

    def folders_baseline(self):
        return timed("comm -3 <(cd A && find . -type f | LC_ALL=C sort) "
                     "<(cd B && find . -type f | LC_ALL=C sort) > baseline-folders.txt", self.work)

    def folders_floor(self):
        return timed("find A B -type f > /dev/null", self.work)

    # Before and after: folder M is A at the first snapshot and B at the second.
    def before_after(self, first, second, third=None):
        total = 0.0
        os.rename(os.path.join(self.work, "A"), os.path.join(self.work, "M"))
        try:
            total += timed(first, self.work)
        finally:
            os.rename(os.path.join(self.work, "M"), os.path.join(self.work, "A"))
        os.rename(os.path.join(self.work, "B"), os.path.join(self.work, "M"))
        try:
            total += timed(second, self.work)
        finally:
            os.rename(os.path.join(self.work, "M"), os.path.join(self.work, "B"))
        if third:
            total += timed(third, self.work)
        return total

    def snapshots_ours(self):
        m = os.path.join(self.work, "M")
        return self.before_after(self.tool(f"snapshot 1 {m} --recursive") + " >/dev/null",
                                 self.tool(f"snapshot 2 {m} --recursive") + " >/dev/null",
                                 self.tool("compare report-snapshots.txt") + " >/dev/null")

    def snapshots_baseline(self):
        listing = "find M -type f -printf '%p %T@\\n' | LC_ALL=C sort > "
        return self.before_after(listing + "baseline-1.txt", listing + "baseline-2.txt",
                                 "diff baseline-1.txt baseline-2.txt > baseline-diff.txt || true")

    def snapshots_floor(self):
        walk = "find M -type f -printf '%p %T@\\n' > /dev/null"
        return self.before_after(walk, walk)


def read_report(path):
    with open(path, "rb") as f:
        data = f.read()
    assert data.endswith(b"\r\n") and b"\n" not in data.replace(b"\r\n", b""), "lines must end in CR LF"
    return [line.decode("utf-8", "surrogateescape") for line in data[:-2].split(b"\r\n")]


def sections(lines, headings):
    out, current = {}, None
    for line in lines:
        if line in headings:
            current = line
            out[current] = []
        else:
            out[current].append(line)
    return [out.get(h, []) for h in headings]


def check_folders(work):
    lines = read_report(os.path.join(work, "report-folders.txt"))
    only_b, only_a = sections(lines, [HEADING_ONLY_IN_B, HEADING_ONLY_IN_A])
    base_a, base_b = [], []
    with open(os.path.join(work, "baseline-folders.txt"), "rb") as f:
        for raw in f.read().decode("utf-8", "surrogateescape").splitlines():
            (base_b if raw.startswith("\t") else base_a).append(raw.lstrip("\t")[2:])
    ok = sorted(only_b) == sorted(base_b) and sorted(only_a) == sorted(base_a)
    return ok, f"B-only {len(only_b)} (baseline {len(base_b)}), A-only {len(only_a)} (baseline {len(base_a)})"


def check_snapshots(work):
    prefix = os.path.join(work, "M") + "/"
    lines = read_report(os.path.join(work, "report-snapshots.txt"))
    added, deleted, modified = (sorted(s[len(prefix):] for s in sec) for sec in sections(lines, HEADINGS_MODE_ONE))

    def load(name):
        out = {}
        with open(os.path.join(work, name), "rb") as f:
            for raw in f.read().decode("utf-8", "surrogateescape").splitlines():
                path, stamp = raw.rsplit(" ", 1)
                out[path[2:]] = int(float(stamp))
        return out

    before, after = load("baseline-1.txt"), load("baseline-2.txt")
    want_added = sorted(set(after) - set(before))
    want_deleted = sorted(set(before) - set(after))
    want_modified = sorted(p for p in before if p in after and before[p] != after[p])
    ok = (added, deleted, modified) == (want_added, want_deleted, want_modified)
    return ok, (f"added {len(added)} (baseline {len(want_added)}), deleted {len(deleted)} "
                f"(baseline {len(want_deleted)}), modified {len(modified)} (baseline {len(want_modified)})")


def peak_rss_kib(command, cwd):
    result = subprocess.run(["/usr/bin/time", "-v", "bash", "-c", "exec " + command],
                            cwd=cwd, capture_output=True, text=True, check=True)
    return int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", result.stderr).group(1))


def syscall_counts(command, cwd):
    out = os.path.join(cwd, "strace.txt")
    subprocess.run(["strace", "-f", "-c", "-o", out, "bash", "-c", "exec " + command],
                   cwd=cwd, capture_output=True, check=True)
    counts = {}
    with open(out) as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 5 and fields[0][0].isdigit() and fields[-1] != "total":
                counts[fields[-1]] = int(fields[3])
    return counts


def median_ratio(a, b):
    return statistics.median(x / y for x, y in zip(a, b))


def run_size(name, cli, rounds, keep):
    files, folders = SIZES[name]
    work = tempfile.mkdtemp(prefix=f"moheng-bench-{name}-", dir=os.environ.get("BENCH_DIR", "/var/tmp"))
    try:
        started = time.perf_counter()
        made = subprocess.run([sys.executable, os.path.join(HERE, "make_trees.py"), work, str(files), str(folders)],
                              capture_output=True, text=True, check=True).stdout.strip()
        print(f"\n== {name}: {made} (built in {time.perf_counter() - started:.0f} s, {work})")
        facts = dict(kv.split("=") for kv in made.split())
        entries_a, tree_folders = int(facts["files_a"]), int(facts["folders"])
        bench = Bench(cli, work, name)

        jobs = {
            "folders": (bench.folders_ours, bench.folders_baseline, bench.folders_floor),
            "snapshots": (bench.snapshots_ours, bench.snapshots_baseline, bench.snapshots_floor),
        }
        times = {job: {"ours": [], "baseline": [], "floor": []} for job in jobs}
        for job, runs in jobs.items():
            for run in runs:  # warm the cache and the files
                run()
        for r in range(rounds):
            for job, runs in jobs.items():
                order = list(zip(["ours", "baseline", "floor"], runs))
                order = order[r % 3:] + order[:r % 3]
                for label, run in order:
                    times[job][label].append(run())

        results = {}
        print(f"{'job':<10} {'ours s':>8} {'baseline s':>11} {'floor s':>8} {'ours/baseline':>14} {'ours/floor':>11}")
        for job in jobs:
            t = times[job]
            results[job] = (statistics.median(t["ours"]), median_ratio(t["ours"], t["baseline"]),
                            median_ratio(t["ours"], t["floor"]))
            print(f"{job:<10} {statistics.median(t['ours']):8.3f} {statistics.median(t['baseline']):11.3f} "
                  f"{statistics.median(t['floor']):8.3f} {results[job][1]:14.2f} {results[job][2]:11.2f}")

        for job, check in (("folders", check_folders), ("snapshots", check_snapshots)):
            ok, detail = check(work)
            print(f"check {job}: {'OK' if ok else 'MISMATCH'}: {detail}")

        rss = peak_rss_kib(bench.tool("folders A B report-folders.txt --recursive"), work)
        os.rename(os.path.join(work, "A"), os.path.join(work, "M"))
        rss_snap = peak_rss_kib(bench.tool(f"snapshot 1 {os.path.join(work, 'M')} --recursive"), work)
        walk = syscall_counts(bench.tool(f"snapshot 1 {os.path.join(work, 'M')} --recursive"), work)
        os.rename(os.path.join(work, "M"), os.path.join(work, "A"))
        rss_cmp = peak_rss_kib(bench.tool("compare report-snapshots.txt"), work)
        two = syscall_counts(bench.tool("folders A B report-folders.txt --recursive"), work)
        print(f"peak memory: folders {rss / 1024:.0f} MiB ({rss * 1024 / entries_a:.0f} B per entry of A), "
              f"snapshot {rss_snap / 1024:.0f} MiB ({rss_snap * 1024 / entries_a:.0f} B/entry), "
              f"compare {rss_cmp / 1024:.0f} MiB ({rss_cmp * 1024 / entries_a:.0f} B/entry)")
        walk_calls = sum(two.get(c, 0) for c in ("openat", "getdents64", "close", "fstat", "newfstatat"))
        print(f"syscalls, folders job on A+B: {sum(two.values())} in all, walk {walk_calls / (2 * tree_folders):.2f} "
              f"per folder (openat {two.get('openat', 0)}, getdents64 {two.get('getdents64', 0)}, "
              f"close {two.get('close', 0)}), write {two.get('write', 0)}")
        print(f"syscalls, snapshot of A: {sum(walk.values())} in all, newfstatat+statx per file "
              f"{(walk.get('newfstatat', 0) + walk.get('statx', 0)) / entries_a:.2f}, "
              f"openat per folder {walk.get('openat', 0) / tree_folders:.2f}, write {walk.get('write', 0)}")
        return results
    finally:
        if not keep:
            shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--sizes", nargs="+", default=["quick", "full"], choices=list(SIZES))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--keep", action="store_true", help="keep the trees for a look")
    args = parser.parse_args()
    cli = os.path.abspath(args.cli)
    results = {size: run_size(size, cli, args.rounds, args.keep) for size in args.sizes}
    if "quick" in results and "full" in results:
        print("\nfull / quick wall time: " + ", ".join(
            f"{job} {results['full'][job][0] / results['quick'][job][0]:.1f}x" for job in results["quick"]))


if __name__ == "__main__":
    main()
