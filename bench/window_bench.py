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
    """Wall seconds and peak resident kilobytes of one run."""
    done = subprocess.run(["/usr/bin/time", "-f", "%e %M"] + command, capture_output=True,
                          text=True, env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    if done.returncode != 0:
        raise SystemExit(f"{command[0]} failed: {done.stderr}")
    wall, peak = done.stderr.strip().splitlines()[-1].split()
    return float(wall), int(peak)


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
        print(f"{args.files} files a side, {args.rounds} rounds, median")
        print(f"{'job':<10} {'cli s':>8} {'window s':>9} {'ratio':>6} {'cli MB':>7} "
              f"{'window MB':>9} {'ratio':>6}")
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
            cw = statistics.median(w for w, _ in rows["cli"])
            ww = statistics.median(w for w, _ in rows["window"])
            cm = statistics.median(m for _, m in rows["cli"]) / 1024
            wm = statistics.median(m for _, m in rows["window"]) / 1024
            print(f"{name:<10} {cw:>8.2f} {ww:>9.2f} {ww / cw:>6.2f} {cm:>7.1f} {wm:>9.1f} "
                  f"{wm / cm:>6.2f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
