"""Times compare OLD NEW of two synthetic exports beside GNU join + awk on the same sorted
tables, and DuckDB running docs/compare.sql over them (see bench/compare_exports.sh).

The tables: ROWS rows each in the export's layout (attributes, no hashes), sorted by path;
the new one lacks 1% of the old rows, has 1% rows of its own and 1% rows with another time,
so 3% of the rows differ. Peak memory is /usr/bin/time's maximum resident set size.
"""

import argparse
import os
import re
import shutil
import subprocess
import tempfile
import time

T0_NS = 1767225600 * 10**9
HEADER = ("path\ttype\tsize\tmtime_ns\tctime_ns\tmode\tuid\tgid\tinode\tdevice\tlink_count\t"
          "link_target\thash_kind\thash\n")


def row(path, size, seconds):
    return "%s\tfile\t%d\t%d\t\t0644\t1000\t1000\t\t\t\t\t\t\n" % (path, size, T0_NS + seconds * 10**9)


def make_tables(old_path, new_path, rows):
    """Writes both tables in path order: fixed-width numbers sort as their bytes."""
    with open(old_path, "w") as old, open(new_path, "w") as new:
        old.write(HEADER)
        new.write(HEADER)
        batch_old, batch_new = [], []
        for i in range(rows):
            path = "d%03d/e%05d/f%08d.txt" % (i // 100000, i // 100, i)
            size = i % 4096
            line = row(path, size, i % 86400)
            batch_old.append(line)
            kind = i % 100
            if kind == 0:
                pass  # deleted
            elif kind == 1:
                batch_new.append(row(path, size, i % 86400 + 100))  # modified: touched
            else:
                batch_new.append(line)
            if kind == 2:
                batch_new.append(row(path + ".new", 1, 0))  # added, right after its neighbour
            if len(batch_old) >= 100000:
                old.write("".join(batch_old))
                new.write("".join(batch_new))
                batch_old, batch_new = [], []
        old.write("".join(batch_old))
        new.write("".join(batch_new))


# The baseline: join pairs the rows by path, awk sorts each pair into its section with the
# same time reasons (whole seconds, sizes), the sections written one after the other.
AWK = r"""
BEGIN { FS = OFS = "\t" }
{
  if ($2 == "") { print "added", $1, "", $5, "", $4, "", "" > added; next }
  if ($4 == "") { print "deleted", $1, $3, "", $2, "", "", "" > deleted; next }
  o = substr($3, 1, length($3) - 9) + 0; n = substr($5, 1, length($5) - 9) + 0
  if (o == n) next
  d = o > n ? o - n : n - o; h = d % 3600
  if ($2 != $4) r = "content"; else if (d <= 2) r = "rounding"
  else if (d >= 3598 && d <= 86402 && (h <= 2 || 3600 - h <= 2)) r = "hour-shift"
  else r = "touched"
  print "modified", $1, $3, $5, $2, $4, r, "" > modified
}
"""


def baseline_command(old, new, out, work):
    parts = {name: os.path.join(work, "join-" + name) for name in ("added", "deleted", "modified")}
    script = (
        "LC_ALL=C join -t \"$(printf '\\t')\" --header -a 1 -a 2 -e '' -o 0,1.3,1.4,2.3,2.4 %s %s"
        " | tail -n +2 | awk -v added=%s -v deleted=%s -v modified=%s '%s' && cat %s %s %s > %s"
        % (old, new, parts["added"], parts["deleted"], parts["modified"], AWK,
           parts["added"], parts["deleted"], parts["modified"], out))
    return ["bash", "-c", "set -o pipefail; " + script]


def timed(command, stdout=subprocess.DEVNULL):
    """Seconds of wall time and the peak resident set size in KiB."""
    start = time.monotonic()
    done = subprocess.run(["/usr/bin/time", "-v"] + command, stdout=stdout,
                          stderr=subprocess.PIPE, text=True, check=True)
    seconds = time.monotonic() - start
    peak = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", done.stderr).group(1))
    return seconds, peak


def counts(report):
    found = {"added": 0, "deleted": 0, "modified": 0}
    with open(report, "rb") as lines:
        for line in lines:
            section = line.split(b"\t", 1)[0].decode()
            found[section] = found.get(section, 0) + 1
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--node", default=shutil.which("node"))
    parser.add_argument("--source", required=True)
    parser.add_argument("--rows", type=int, default=10**7)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="moheng-compare-exports-bench-",
                            dir=os.environ.get("BENCH_DIR", "/var/tmp"))
    try:
        old, new = os.path.join(work, "old.tsv"), os.path.join(work, "new.tsv")
        started = time.monotonic()
        make_tables(old, new, args.rows)
        print("%d rows a side (%d MiB and %d MiB), made in %.0f s" % (
            args.rows, os.path.getsize(old) >> 20, os.path.getsize(new) >> 20,
            time.monotonic() - started))
        ours_out, join_out = os.path.join(work, "ours.tsv"), os.path.join(work, "join.tsv")
        ours_command = [args.cli, "--quiet", "--dir", work, "compare", old, new, ours_out,
                        "--format", "tsv"]
        ours, theirs = [], []
        for _ in range(args.rounds):  # side by side, alternating
            ours.append(timed(ours_command))
            theirs.append(timed(baseline_command(old, new, join_out, work)))
        best_ours = min(ours)
        best_join = min(theirs)
        found_ours, found_join = counts(ours_out), counts(join_out)
        print("best of %d rounds, alternating" % args.rounds)
        print("  %-34s %8.2f s  peak %7.1f MiB" % ("compare OLD NEW --format tsv",
                                                   best_ours[0], best_ours[1] / 1024))
        print("  %-34s %8.2f s  peak %7.1f MiB (the largest process)" % (
            "join + awk", best_join[0], best_join[1] / 1024))
        print("  ours / join+awk                    %8.2f" % (best_ours[0] / best_join[0]))
        print("  counts ours      %s" % found_ours)
        print("  counts join+awk  %s" % found_join)
        if args.node:
            duck = [args.node, os.path.join(args.source, "bench/compare_exports_duckdb.mjs"),
                    args.source, old, new]
            start = time.monotonic()
            done = subprocess.run(duck, capture_output=True, text=True, check=True)
            seconds = time.monotonic() - start
            print("  %-34s %8.2f s  (ours %.2f s beside it)" % ("DuckDB, docs/compare.sql",
                                                                seconds, best_ours[0]))
            print("  counts DuckDB    %s" % done.stdout.strip())
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
