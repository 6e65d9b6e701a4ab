"""The memory `record` takes for a flood of events (see bench/record_memory.sh): a command
creates and removes N files of names of their own under the recorded folder; the peak
resident size of moheng-dircmp-cli, the events it kept and whether it had to bound them."""

import argparse
import os
import re
import resource
import subprocess
import sys
import tempfile

FLOOD = """
import os, sys
folder, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    path = os.path.join(folder, "f%07d.tmp" % i)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT, 0o644)
    os.close(fd)
    os.unlink(path)
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--files", type=int, default=1_000_000)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(dir=os.environ.get("BENCH_DIR", "/var/tmp")) as work:
        folder = os.path.join(work, "folder")
        run = os.path.join(work, "run")
        os.makedirs(folder)
        os.makedirs(run)
        report = os.path.join(work, "report.tsv")
        done = subprocess.run(
            [args.cli, "record", folder, report, "--format", "tsv", "--settle", "0", "--dir", run,
             "--quiet", "--", sys.executable, "-c", FLOOD, folder, str(args.files)],
            capture_output=True)
        peak_kib = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        summary = ""
        with open(report) as lines:
            for line in lines:
                if line.startswith("recording\t"):
                    summary = line.split("\t")[6]
        events = int(re.search(r"events=(\d+)", summary).group(1)) if summary else 0
        print("files %d: exit %d, peak resident %.1f MB, %d events (%.0f B per event), %s"
              % (args.files, done.returncode, peak_kib / 1024, events,
                 peak_kib * 1024 / max(events, 1), summary))


if __name__ == "__main__":
    main()
