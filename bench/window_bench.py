#!/usr/bin/env python3
"""A job started from the window against the same job from the command line: two folders of
--files small files (B a copy of A), compared plain and with contents, wall time and peak
memory (/usr/bin/time), median over rounds, the two sides alternating within each round so
that load from other processes falls on both alike. Run through bench/window.sh."""
import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time

BASE_TIME = 1_700_000_000


def make_tree(top, files):
    for i in range(files):
        folder = os.path.join(top, f"d{i % 10}", f"e{(i // 10) % 250}")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, f"f{i}.txt")
        with open(path, "wb") as out:
            out.write(b"%d\n" % i * 8)
        os.utime(path, (BASE_TIME, BASE_TIME))


def timed(command):
    """Wall seconds and peak resident kilobytes of one run, and what it printed."""
    started = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, capture_output=True,
                          text=True, env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    wall = time.perf_counter() - started
    if done.returncode != 0:
        raise SystemExit(f"{command[0]} failed: {done.stderr}")
    peak = done.stderr.strip().splitlines()[-1]
    return wall, int(peak), done.stdout


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--window-job", required=True)
    parser.add_argument("--files", type=int, default=100_000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--dir", default=os.environ.get("BENCH_DIR", "/var/tmp"))
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="moheng-window-bench-", dir=args.dir)
    try:
        a, b = os.path.join(work, "A"), os.path.join(work, "B")
        make_tree(a, args.files)
        shutil.copytree(a, b, copy_function=shutil.copy2)
        report = os.path.join(work, "report.txt")
        run = os.path.join(work, "run")
        os.makedirs(run)
        # What the window program holds before any job: Qt, the window, the offscreen
        # platform. The job's own memory is what comes on top.
        empty = os.path.join(work, "empty")
        os.makedirs(empty)
        idle = timed([args.window_job, empty, empty, report])[1] / 1024
        idle_cli = timed([args.cli, "--dir", run, "folders", empty, empty, report])[1] / 1024
        print(f"{args.files} files a side, {args.rounds} rounds, median; 'job s' is the window's")
        print(f"job alone from the click to its end; the window idles at {idle:.1f} MB, the")
        print(f"command line at {idle_cli:.1f} MB, and '+MB' is the peak above that")
        print(f"{'job':<8} {'cli s':>6} {'window s':>8} {'job s':>6} {'ratio':>6} {'cli +MB':>8} "
              f"{'window +MB':>10} {'ratio':>6}")
        for name, extra in (("plain", []), ("content", ["--content"])):
            cli = [args.cli, "--dir", run, "folders", a, b, report, "--recursive"] + extra
            window = [args.window_job, a, b, report] + extra
            timed(cli)  # warm the page cache once for both
            rows = {"cli": [], "window": []}
            for round_ in range(args.rounds):
                order = [("cli", cli), ("window", window)]
                if round_ % 2:
                    order.reverse()
                for side, command in order:
                    rows[side].append(timed(command))
            cw = statistics.median(w for w, _, _ in rows["cli"])
            ww = statistics.median(w for w, _, _ in rows["window"])
            wj = statistics.median(float(out.split()[0]) for _, _, out in rows["window"])
            cm = statistics.median(m for _, m, _ in rows["cli"]) / 1024 - idle_cli
            wm = statistics.median(m for _, m, _ in rows["window"]) / 1024 - idle
            print(f"{name:<8} {cw:>6.3f} {ww:>8.3f} {wj:>6.3f} {wj / cw:>6.2f} {cm:>8.1f} "
                  f"{wm:>10.1f} {wm / max(cm, 0.1):>6.2f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
