#!/usr/bin/env python3
"""Times the tool's jobs against shell baselines and the walkers and comparers people use instead.

Run through bench/run.sh, which installs what is needed and builds the tool (and a baseline
build of an older revision when asked). Every figure is the median over paired rounds: in each
round every command of a job runs once, in an order that rotates from round to round, and the
ratio ours ÷ theirs is taken within the round, so that load from other processes on the machine
falls on both sides of a ratio alike.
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
from dataclasses import dataclass

HERE = os.path.dirname(os.path.abspath(__file__))
SIZES = {"quick": (100_000, 5_000), "full": (1_000_000, 50_000), "3m": (3_000_000, 150_000)}
HEADING_ONLY_IN_B = "**B文件夹有A文件夹无的文件**"
HEADING_ONLY_IN_A = "**A文件夹有B文件夹无的文件**"
HEADINGS_MODE_ONE = ["*********新增的文件*********", "*********被删除的文件*********",
                     "*********被修改过的文件*********"]
JOBS = ["folders", "snapshot", "cycle"]
# What --explain adds to the comparing jobs: every pairing rule, and the time reasons where
# there are times to forgive.
EXPLAINING = "--format tsv --renames"
FORGIVING = "--time-tolerance 2 --ignore-hour-shifts"
# What --attributes adds: every snapshot keeps each file's attributes, and the comparing jobs
# compare them (TSV, the attribute columns).
ATTRIBUTES = "--attributes"
JOB_TITLES = {"folders": "two folders", "snapshot": "snapshot", "cycle": "whole before/after cycle"}
COLUMNS = ["shell", "find", "bfs", "others"]
WALK_CALLS = ("openat", "openat2", "getdents64", "close", "fstat", "newfstatat", "statx", "futex")


@dataclass
class Sample:
    wall: float
    cpu: float  # user + system of the process and all its children
    sys: float  # the system part: what the kernel alone costs
    rss_kib: int  # the largest peak of the process or any of its children

    def __add__(self, other):
        return Sample(self.wall + other.wall, self.cpu + other.cpu, self.sys + other.sys,
                      max(self.rss_kib, other.rss_kib))


def measure(command, cwd, ok_codes=(0,)):
    """Runs a bash command and returns its wall time, CPU time and peak memory.

    wait4 gives the CPU time of the command and all its children. The peak memory comes from
    GNU time instead: a process started straight from Python would count Python's own pages,
    which the kernel carries over into the peak of the process across exec.
    """
    with tempfile.NamedTemporaryFile("r", dir=cwd, prefix="rss-") as rss:
        start = time.perf_counter()
        proc = subprocess.Popen(["/usr/bin/time", "-q", "-f", "%M", "-o", rss.name, "bash", "-c", command], cwd=cwd)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
        if proc.returncode not in ok_codes:
            raise RuntimeError(f"exit status {proc.returncode}: {command}")
        return Sample(wall, usage.ru_utime + usage.ru_stime, usage.ru_stime, int(rss.read().split()[-1]))


@dataclass
class Tool:
    label: str
    column: str  # "ours", "baseline build" or one of COLUMNS
    run: object  # () -> list of Sample, one per step


class Bench:
    def __init__(self, work, with_peers, with_aide):
        self.work, self.with_peers, self.with_aide = work, with_peers, with_aide
        self.a, self.b, self.m = (os.path.join(work, name) for name in ("A", "B", "M"))

    def sh(self, command, ok_codes=(0,)):
        return measure(command, self.work, ok_codes)

    def before_after(self, first, second, third=None):
        """Runs first on folder M holding A, second on M holding B, then third."""
        steps = []
        for tree, command in ((self.a, first), (self.b, second)):
            os.rename(tree, self.m)
            try:
                steps.append(command())
            finally:
                os.rename(self.m, tree)
        if third:
            steps.append(third())
        return steps

    def cli_tools(self, cli, label, tag, explaining="", snapshotting="", forgiving=True):
        """The three jobs of one build of the tool; tag keeps its snapshot files and reports apart.
        explaining: options of the comparing jobs that ask for a TSV report with reasons and pairs.
        snapshotting: options of the snapshot jobs (and, with explaining, of the comparing ones).
        forgiving: with explaining, compare also takes the time options."""
        snapshots, single = (os.path.join(self.work, f"snapshots-{tag}{s}") for s in ("", "-single"))
        for d in (snapshots, single):
            os.makedirs(d, exist_ok=True)
        report = "tsv" if explaining else "txt"

        def tool(directory, args):
            return lambda: self.sh(f"exec {cli} --dir {directory} {args} >/dev/null")

        forgive = FORGIVING if explaining and forgiving else ""
        return {
            "folders": Tool(label, label, lambda: [tool(
                snapshots, f"folders A B {tag}-folders.{report} --recursive {explaining}")()]),
            "snapshot": Tool(label, label, lambda: [tool(
                single, f"snapshot 1 {self.a} --recursive {snapshotting}")()]),
            "cycle": Tool(label, label, lambda: self.before_after(
                tool(snapshots, f"snapshot 1 {self.m} --recursive {snapshotting}"),
                tool(snapshots, f"snapshot 2 {self.m} --recursive {snapshotting}"),
                tool(snapshots, f"compare {tag}-snapshots.{report} {explaining} {forgive}"))),
        }

    def peer_tools(self):
        sh, m = self.sh, self.m
        listing = "find M -type f -printf '%p %T@\\n'"
        folders = [
            Tool("shell baseline", "shell", lambda: [sh(
                "comm -3 <(cd A && find . -type f | LC_ALL=C sort) "
                "<(cd B && find . -type f | LC_ALL=C sort) > baseline-folders.txt")]),
            Tool("find", "find", lambda: [sh("exec find A B -type f > /dev/null")]),
        ]
        snapshot = [
            Tool("shell baseline", "shell", lambda: [sh(
                "find A -type f -printf '%p %T@\\n' | LC_ALL=C sort > baseline-snapshot.txt")]),
            Tool("find", "find", lambda: [sh("exec find A -type f -printf '%p %T@\\n' > /dev/null")]),
        ]
        cycle = [
            Tool("shell baseline", "shell", lambda: self.before_after(
                lambda: sh(f"{listing} | LC_ALL=C sort > baseline-1.txt"),
                lambda: sh(f"{listing} | LC_ALL=C sort > baseline-2.txt"),
                lambda: sh("exec diff baseline-1.txt baseline-2.txt > baseline-diff.txt", (0, 1)))),
            Tool("find", "find", lambda: self.before_after(
                lambda: sh(f"exec {listing} > /dev/null"), lambda: sh(f"exec {listing} > /dev/null"))),
        ]
        if self.with_peers:
            bfs_listing = "exec bfs M -type f -printf '%p %T@\\n' > /dev/null"
            folders += [
                Tool("bfs", "bfs", lambda: [sh("exec bfs A B -type f > /dev/null")]),
                Tool("rsync -rni --delete", "others",
                     lambda: [sh("exec rsync -rni --delete A/ B/ > rsync-folders.txt")]),
                Tool("diff -rq", "others", lambda: [sh("exec diff -rq A B > diff-folders.txt", (0, 1))]),
                Tool("git diff --no-index", "others", lambda: [sh(
                    "exec git diff --no-index --name-status A B > git-folders.txt", (0, 1))]),
            ]
            snapshot += [
                Tool("bfs", "bfs", lambda: [sh("exec bfs A -type f -printf '%p %T@\\n' > /dev/null")]),
                Tool("mtree -c", "others", lambda: [sh("exec mtree -c -p A > mtree-A.list")]),
            ]
            cycle += [
                Tool("bfs", "bfs", lambda: self.before_after(lambda: sh(bfs_listing), lambda: sh(bfs_listing))),
                Tool("mtree -c + mtree -f", "others", lambda: self.before_after(
                    lambda: sh("exec mtree -c -p M > mtree-1.list"),
                    lambda: sh("exec mtree -f mtree-1.list -p M > mtree-diff.txt", (0, 2)))),
            ]
        if self.with_aide:
            conf = self.aide_config
            snapshot.append(Tool("aide --init", "others",
                                 lambda: [sh(f"exec aide --init -c {conf('single', self.a)} > /dev/null")]))
            cycle.append(Tool("aide --init ×2 + --compare", "others", lambda: self.before_after(
                lambda: sh(f"exec aide --init -c {conf('1', m)} > /dev/null"),
                lambda: sh(f"exec aide --init -c {conf('2', m)} > /dev/null"),
                # Exit status 1 to 7 says which kinds of change it found.
                lambda: sh(f"exec aide --compare -c {conf('compare', m)} > aide-diff.txt", range(8)))))
        return {"folders": folders, "snapshot": snapshot, "cycle": cycle}

    def aide_config(self, name, tree):
        """A configuration that records only what ours records: modification time and size."""
        path = os.path.join(self.work, f"aide-{name}.conf")
        db = os.path.join(self.work, "aide-{}.db")
        lines = ["gzip_dbout=no", "report_url=stdout"]
        if name == "compare":
            lines += [f"database_in=file:{db.format('1')}", f"database_new=file:{db.format('2')}"]
        else:
            lines.append(f"database_out=file:{db.format(name)}")
        lines.append(f"{tree} m+s")
        with open(path, "w") as f:
            f.write("\n".join(lines) + "\n")
        return path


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


def check_folders(work, report):
    lines = read_report(os.path.join(work, report))
    only_b, only_a = sections(lines, [HEADING_ONLY_IN_B, HEADING_ONLY_IN_A])
    base_a, base_b = [], []
    with open(os.path.join(work, "baseline-folders.txt"), "rb") as f:
        for raw in f.read().decode("utf-8", "surrogateescape").splitlines():
            (base_b if raw.startswith("\t") else base_a).append(raw.lstrip("\t")[2:])
    ok = sorted(only_b) == sorted(base_b) and sorted(only_a) == sorted(base_a)
    return ok, f"B-only {len(only_b)} (baseline {len(base_b)}), A-only {len(only_a)} (baseline {len(base_a)})"


def check_snapshots(work, report):
    prefix = os.path.join(work, "M") + "/"
    lines = read_report(os.path.join(work, report))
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


def print_syscalls(label, cli, work, tree_folders, files_a):
    two = syscall_counts(f"{cli} --dir snapshots-strace folders A B strace-folders.txt --recursive", work)
    walk = syscall_counts(f"{cli} --dir snapshots-strace snapshot 1 {os.path.join(work, 'A')} --recursive", work)
    for name, counts, folders in (("folders job on A+B", two, 2 * tree_folders), ("snapshot of A", walk, tree_folders)):
        per_folder = ", ".join(f"{c} {counts[c] / folders:.2f}" for c in WALK_CALLS if c in counts)
        stats = counts.get("newfstatat", 0) + counts.get("statx", 0)
        walk_calls = sum(counts.get(c, 0) for c in WALK_CALLS) - (stats if name.startswith("snapshot") else 0)
        line = (f"syscalls {label}, {name}: {sum(counts.values())} in all; walk {walk_calls / folders:.2f} per folder "
                f"({per_folder} per folder)")
        if name.startswith("snapshot"):
            line += f"; newfstatat+statx {stats / files_a:.2f} per file, so the walk leaves out those"
        print(line + f"; write {counts.get('write', 0)}")


def median(values):
    return statistics.median(values)


def ratio(ours, theirs, field):
    return median(getattr(a, field) / getattr(b, field) for a, b in zip(ours, theirs))


def rounds_order(units, r):
    r %= len(units)
    return units[r:] + units[:r]


def build_trees(name, work):
    files, folders = SIZES[name]
    started = time.perf_counter()
    made = subprocess.run([sys.executable, os.path.join(HERE, "make_trees.py"), work, str(files), str(folders)],
                          capture_output=True, text=True, check=True).stdout.strip()
    print(f"\n== {name}: {made} (built in {time.perf_counter() - started:.0f} s, {work})", flush=True)
    return dict((k, int(v)) for k, v in (kv.split("=") for kv in made.split()))


WRITERS = ["txt", "tsv", "json", "html"]


def run_writers(name, args, work, files_a):
    """Times the report writers: one comparison of two snapshots in which every file of A is
    added (and one other deleted), written as each format. Reading and comparing the snapshots
    is the same work for every format, so the ratios between formats are what the writers add."""
    snapshots, empty = os.path.join(work, "snapshots-writers"), os.path.join(work, "E")
    os.makedirs(snapshots, exist_ok=True)
    os.makedirs(empty, exist_ok=True)
    # An empty folder leaves no snapshot file; one file that A lacks is the deleted entry.
    open(os.path.join(empty, "placeholder"), "w").close()
    m = os.path.join(work, "M")
    for slot, tree in (("1", empty), ("2", os.path.join(work, "A"))):
        os.rename(tree, m)
        try:
            measure(f"exec {args.cli} --dir {snapshots} snapshot {slot} {m} --recursive --quiet >/dev/null", work)
        finally:
            os.rename(m, tree)

    def compare(fmt):
        option = "" if fmt == "txt" else f"--format {fmt}"
        return measure(f"exec {args.cli} --dir {snapshots} compare writers.{fmt} {option} --quiet >/dev/null", work)

    for fmt in WRITERS:  # warm the cache; not counted
        compare(fmt)
    samples = {fmt: [] for fmt in WRITERS}
    for r in range(args.rounds):
        for fmt in rounds_order(WRITERS, r):
            samples[fmt].append(compare(fmt))
        print(f"round {r + 1} of {args.rounds} done", flush=True)
    with open(os.path.join(work, "writers.json"), "rb") as f:
        entries = sum(1 for _ in f)
    assert entries == files_a + 1, f"the report holds {entries} entries, A {files_a} files"

    print(f"\nreport writers, {name}: compare with {entries} entries, {args.rounds} rounds; medians")
    print(f"{'format':<7} {'wall s':>8} {'CPU s':>8} {'peak MiB':>9} {'report MiB':>11} {'B/entry':>8}")
    for fmt in WRITERS:
        size = os.path.getsize(os.path.join(work, f"writers.{fmt}"))
        runs = samples[fmt]
        print(f"{fmt:<7} {median(c.wall for c in runs):8.3f} {median(c.cpu for c in runs):8.3f} "
              f"{median(c.rss_kib for c in runs) / 1024:9.1f} {size / 2**20:11.1f} {size / entries:8.1f}")
    print(f"\n÷ tsv, {name}, median of the ratios of paired rounds (the whole comparison step):\n")
    print("| format | wall | CPU | peak memory |")
    print("|---|---|---|---|")
    for fmt in ("txt", "json", "html"):
        new, old = samples[fmt], samples["tsv"]
        print(f"| {fmt} | {ratio(new, old, 'wall'):.2f} | {ratio(new, old, 'cpu'):.2f} | "
              f"{ratio(new, old, 'rss_kib'):.2f} |")
    print()


def run_size(name, args):
    work = tempfile.mkdtemp(prefix=f"moheng-bench-{name}-", dir=os.environ.get("BENCH_DIR", "/var/tmp"))
    try:
        facts = build_trees(name, work)
        files_a, tree_folders = facts["files_a"], facts["folders"]
        if args.writers:
            return run_writers(name, args, work, files_a)
        bench = Bench(work, args.peers, args.aide)
        ours = bench.cli_tools(args.cli, "ours", "ours")
        base = bench.cli_tools(args.baseline_cli, "baseline build", "old") if args.baseline_cli else None
        if args.explain:  # the explaining options against the plain report, by the same build
            base = bench.cli_tools(args.cli, "ours, explaining", "explaining", EXPLAINING)
        if args.attributes:  # attributes kept and compared against the plain jobs, by the same build
            plain_tsv = bench.cli_tools(args.cli, "ours", "ours", "--format tsv", forgiving=False)
            ours["folders"], ours["cycle"] = plain_tsv["folders"], plain_tsv["cycle"]
            base = bench.cli_tools(args.cli, "ours, attributes", "attributes", f"--format tsv {ATTRIBUTES}",
                                   ATTRIBUTES, forgiving=False)
        peers = bench.peer_tools()

        base_label = ("ours, explaining" if args.explain else
                      "ours, attributes" if args.attributes else "baseline build")
        samples = {job: {} for job in JOBS}  # job -> label -> list of (combined Sample, steps)

        def run(job, tool):
            steps = tool.run()
            combined = steps[0]
            for s in steps[1:]:
                combined = combined + s
            samples[job].setdefault(tool.label, []).append((combined, steps))

        load_before = os.getloadavg()
        for job in JOBS:  # warm the cache and the files; these runs are not counted
            for tool in [ours[job]] + ([base[job]] if base else []) + peers[job]:
                tool.run()
        for r in range(args.rounds):
            for job in JOBS:
                # Ours and the baseline build (or ours explaining) run back to back, first one then the other.
                pair = [ours[job], base[job]] if base else [ours[job]]
                pair = pair if r % 2 == 0 else pair[::-1]
                for unit in rounds_order([pair] + [[p] for p in peers[job]], r):
                    for tool in unit:
                        run(job, tool)
            print(f"round {r + 1} of {args.rounds} done", flush=True)
        load_after = os.getloadavg()

        cores = len(os.sched_getaffinity(0))
        print(f"\n{args.rounds} rounds on {cores} core{'s' if cores > 1 else ''}; load average "
              f"{load_before[0]:.1f} before and {load_after[0]:.1f} after; medians")
        print(f"{'job':<9} {'command':<28} {'wall s':>8} {'CPU s':>8} {'sys s':>8} {'peak MiB':>9}")
        for job in JOBS:
            for label, runs in samples[job].items():
                combined = [c for c, _ in runs]
                print(f"{job:<9} {label:<28} {median(c.wall for c in combined):8.3f} "
                      f"{median(c.cpu for c in combined):8.3f} {median(c.sys for c in combined):8.3f} "
                      f"{median(c.rss_kib for c in combined) / 1024:9.1f}")

        def pick(job, label):
            return [c for c, _ in samples[job][label]]

        print(f"\nours ÷ theirs, {name}, median of the ratios of paired rounds, wall / CPU:\n")
        print("| job | vs shell baseline | vs `find` | vs `bfs` | vs others |")
        print("|---|---|---|---|---|")
        for job in JOBS:
            cells = {c: [] for c in COLUMNS}
            mine = pick(job, "ours")
            for tool in peers[job]:
                theirs = pick(job, tool.label)
                figure = f"{ratio(mine, theirs, 'wall'):.2f} / {ratio(mine, theirs, 'cpu'):.2f}"
                cells[tool.column].append(figure if tool.column != "others" else f"`{tool.label}` {figure}")
            print(f"| {JOB_TITLES[job]} | " + " | ".join("; ".join(cells[c]) or "—" for c in COLUMNS) + " |")

        def memory_line(label):
            per_file = lambda kib: f"{kib / 1024:.0f} MiB, {kib * 1024 / files_a:.0f} B per file"
            folders = median(c.rss_kib for c in pick("folders", label))
            snapshot = median(c.rss_kib for c in pick("snapshot", label))
            compare = median(steps[2].rss_kib for _, steps in samples["cycle"][label])
            print(f"peak memory {label} (of one tree of {files_a} files): folders {per_file(folders)}; "
                  f"snapshot {per_file(snapshot)}; compare {per_file(compare)}")
            return {"folders": folders, "snapshot": snapshot, "compare": compare}

        print()
        memory = memory_line("ours")
        if base:
            memory_line(base_label)
            if args.explain:
                print(f"\nexplaining ({EXPLAINING}; compare also {FORGIVING}) ÷ plain, {name}, median of the ratios of paired rounds:\n")
                new_label, old_label = base_label, "ours"
            elif args.attributes:
                print(f"\n{ATTRIBUTES} ÷ plain (comparing jobs in TSV on both sides), {name}, "
                      "median of the ratios of paired rounds:\n")
                new_label, old_label = base_label, "ours"
            else:
                print(f"\nnew ÷ baseline, {name}, median of the ratios of paired rounds:\n")
                new_label, old_label = "ours", base_label
            print("| job | wall | CPU | peak memory |")
            print("|---|---|---|---|")
            for job in JOBS:
                new, old = pick(job, new_label), pick(job, old_label)
                print(f"| {JOB_TITLES[job]} | {ratio(new, old, 'wall'):.2f} | {ratio(new, old, 'cpu'):.2f} | "
                      f"{ratio(new, old, 'rss_kib'):.2f} |")
            compare = lambda label: [steps[2] for _, steps in samples["cycle"][label]]
            new, old = compare(new_label), compare(old_label)
            print(f"| the comparison step alone | {ratio(new, old, 'wall'):.2f} | {ratio(new, old, 'cpu'):.2f} | "
                  f"{ratio(new, old, 'rss_kib'):.2f} |")
        print()

        checked = () if args.attributes else (("folders", check_folders, "folders"), ("cycle", check_snapshots, "snapshots"))
        for job, check, report in checked:
            for tag, label in [("ours", "ours")] + ([("old", "baseline build")] if args.baseline_cli else []):
                ok, detail = check(work, f"{tag}-{report}.txt")
                print(f"check {label}, {job} against the shell baseline: {'OK' if ok else 'MISMATCH'}: {detail}")
            if args.baseline_cli:
                with open(os.path.join(work, f"ours-{report}.txt"), "rb") as f1, \
                        open(os.path.join(work, f"old-{report}.txt"), "rb") as f2:
                    same = f1.read() == f2.read()
                print(f"new and baseline {report} reports: {'identical' if same else 'DIFFER'}")

        os.makedirs(os.path.join(work, "snapshots-strace"), exist_ok=True)
        print_syscalls("ours", args.cli, work, tree_folders, files_a)
        if args.baseline_cli:
            print_syscalls("baseline build", args.baseline_cli, work, tree_folders, files_a)
        sys.stdout.flush()
        return {job: median(c.wall for c in pick(job, "ours")) for job in JOBS}, memory
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--baseline-cli", help="an older build to time side by side with --cli")
    parser.add_argument("--sizes", nargs="+", default=["quick", "full"], choices=list(SIZES))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--no-peers", dest="peers", action="store_false",
                        help="only the shell baselines and find, not bfs, rsync, diff, git, mtree")
    parser.add_argument("--aide", action="store_true", help="also time aide (slow: minutes at 1M)")
    parser.add_argument("--keep", action="store_true", help="keep the trees for a look")
    parser.add_argument("--explain", action="store_true",
                        help="time the comparing jobs with the explaining options beside the plain ones")
    parser.add_argument("--attributes", action="store_true",
                        help="time the jobs with --attributes beside the plain ones (comparing jobs in TSV)")
    parser.add_argument("--writers", action="store_true",
                        help="time only the report writers (text, TSV, JSON, HTML page) on a report of every file")
    args = parser.parse_args()
    if sum(map(bool, (args.explain, args.baseline_cli, args.attributes))) > 1:
        parser.error("--explain, --attributes and --baseline-cli each take the place beside ours; give one")
    args.cli = os.path.abspath(args.cli)
    if args.baseline_cli:
        args.baseline_cli = os.path.abspath(args.baseline_cli)
    results = {size: run_size(size, args) for size in args.sizes}
    if args.writers:
        return
    for small, large in (("quick", "full"), ("full", "3m")):
        if small in results and large in results:
            (t1, m1), (t2, m2) = results[small], results[large]
            print(f"\n{large} ÷ {small}: wall " + ", ".join(f"{job} {t2[job] / t1[job]:.1f}×" for job in JOBS)
                  + "; peak memory " + ", ".join(f"{job} {m2[job] / m1[job]:.1f}×" for job in m1))


if __name__ == "__main__":
    main()
