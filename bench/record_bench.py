"""Times a tarball's extraction with and without `record` around it (see bench/record.sh)."""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import tempfile
import time


def make_tarball(work, files):
    source = os.path.join(work, "source")
    per_folder = 1000
    for i in range(files):
        folder = os.path.join(source, "d%03d" % (i // per_folder))
        if i % per_folder == 0:
            os.makedirs(folder)
        with open(os.path.join(folder, "f%06d.txt" % i), "w") as f:
            f.write("file %d\n" % i)
    tarball = os.path.join(work, "tree.tar")
    subprocess.run(["tar", "-cf", tarball, "-C", source, "."], check=True)
    shutil.rmtree(source)
    return tarball


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)


def extract_command(tarball, folder, clock_file):
    # The extraction's own wall time, taken inside the recorded command so that the
    # snapshots around it are not counted.
    # `times` adds the CPU time of tar (user and system, the kernel's work for the events
    # included), which another helper's load on a shared machine sways less than the wall
    # time.
    return ["sh", "-c", 'a=$(date +%s%N); tar -xf "$1" -C "$2"; s=$?; b=$(date +%s%N); '
            'echo $((b - a)) > "$3"; times >> "$3"; exit $s', "sh", tarball, folder, clock_file]


def seconds_of(text):
    minutes, seconds = text.rstrip("s").split("m")
    return int(minutes) * 60 + float(seconds)


def read_clock(clock_file):
    """The wall time, and the CPU time of the shell's children (tar), in seconds."""
    lines = open(clock_file).read().split("\n")
    user, system = lines[2].split()
    return int(lines[0]) / 1e9, seconds_of(user) + seconds_of(system)


def plain(tarball, folder, clock_file):
    subprocess.run(extract_command(tarball, folder, clock_file), check=True)
    return read_clock(clock_file)


def recorded(cli, tarball, folder, clock_file, run_dir):
    done = subprocess.run([cli, "record", folder, os.devnull, "--recursive", "--dir", run_dir,
                           "--settle", "0", "--format", "tsv", "--"]
                          + extract_command(tarball, folder, clock_file),
                          check=True, capture_output=True, text=True)
    seconds, cpu = read_clock(clock_file)
    match = re.search(r"(\d+) events recorded", done.stderr)
    events = int(match.group(1)) if match else -1
    lost = "events were lost" in done.stderr
    mechanism = "inotify" if "by inotify" in done.stderr else "fanotify"
    return seconds, cpu, events, lost, mechanism


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--files", type=int, default=100000)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    cli = os.path.abspath(args.cli)
    base = os.environ.get("BENCH_DIR", "/var/tmp")
    with tempfile.TemporaryDirectory(prefix="moheng-record-bench-", dir=base) as work:
        print("making a tarball of %d files ..." % args.files, flush=True)
        tarball = make_tarball(work, args.files)
        folder = os.path.join(work, "into")
        run_dir = os.path.join(work, "run")
        os.makedirs(run_dir)
        clock = os.path.join(work, "clock")
        fresh(folder)
        plain(tarball, folder, clock)  # warms the page cache
        ratios, cpu_ratios, plains, records, rates = [], [], [], [], []
        print("round  plain s  recorded s  ratio  tar CPU s plain/recorded  ratio  events  events/s  lost  mechanism")
        for round_number in range(args.rounds):
            # In turns first, so that neither side always runs on a warmer machine.
            order = ["plain", "record"] if round_number % 2 == 0 else ["record", "plain"]
            for side in order:
                fresh(folder)
                if side == "plain":
                    p, p_cpu = plain(tarball, folder, clock)
                else:
                    r, r_cpu, events, lost, mechanism = recorded(cli, tarball, folder, clock, run_dir)
            ratios.append(r / p)
            cpu_ratios.append(r_cpu / p_cpu)
            plains.append(p)
            records.append(r)
            rates.append(events / r)
            print("%5d  %7.2f  %10.2f  %5.3f  %13.2f / %-8.2f  %5.3f  %6d  %8.0f  %4s  %s" % (
                round_number + 1, p, r, r / p, p_cpu, r_cpu, r_cpu / p_cpu, events, events / r,
                "yes" if lost else "no", mechanism), flush=True)
        print("median: plain %.2f s, recorded %.2f s, recorded / plain %.3f wall, %.3f tar's CPU "
              "(medians of the rounds' ratios), %.0f events/s" % (
                  statistics.median(plains), statistics.median(records),
                  statistics.median(ratios), statistics.median(cpu_ratios),
                  statistics.median(rates)))


if __name__ == "__main__":
    main()
