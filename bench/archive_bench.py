#!/usr/bin/env python3
"""Times an archive read where a folder is against tar -d and unzip -t + diff -rq, and the
text rules against the byte comparison.

Run through bench/archive.sh (--text-only, with --baseline-cli, times only the text rules of two
builds, one after the other, for a before and after). Trees, in a temporary folder under --dir: A (text-like files of
a spread of sizes), A.tar.zst and A.zip of it, X (A.zip extracted, for diff -rq), W (A with
every line end CR LF, for the text rules) and C (cp -a of A, for the byte comparison). Every figure is the median over rounds; within a
round the commands of a group run in an order that rotates, and each ratio is taken within its
round. The page cache is warm (each group runs once before its rounds). The peak memory of
each of ours is told (GNU time's %M).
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

WORDS = [b"alpha", b"beta", b"gamma", b"delta", b"kappa", b"lambda", b"omega", b"sigma"]


def make_tree(top, files, rng):
    for i in range(files):
        folder = os.path.join(top, f"d{i % 13}", f"e{(i // 13) % 40}")
        os.makedirs(folder, exist_ok=True)
        lines = rng.choice([5, 20, 80, 400, 2000])
        text = b"\n".join(b" ".join(rng.choice(WORDS) for _ in range(8)) for _ in range(lines))
        with open(os.path.join(folder, f"t{i}.txt"), "wb") as f:
            f.write(text + b"\n")


def crlf_copy(src, dst):
    for root, _, names in os.walk(src):
        out = os.path.join(dst, os.path.relpath(root, src))
        os.makedirs(out, exist_ok=True)
        for name in names:
            with open(os.path.join(root, name), "rb") as f:
                data = f.read()
            with open(os.path.join(out, name), "wb") as f:
                f.write(data.replace(b"\n", b"\r\n"))


def timed(command):
    started = time.perf_counter()
    run = subprocess.run(["/usr/bin/time", "-f", "%M %U %S", *command], capture_output=True)
    elapsed = time.perf_counter() - started
    if run.returncode not in (0, 1):
        sys.exit(f"{command[0]} failed ({run.returncode}): {run.stderr.decode()[-400:]}")
    peak_kib, user, system = run.stderr.decode().strip().splitlines()[-1].split()
    return elapsed, int(peak_kib), float(user) + float(system)


def group(name, ours, theirs, rounds):
    """ours and theirs: lists of commands run one after another; returns the median ratio.
    Wall time is the figure; CPU time (user + system, all threads) is told beside it, since
    on many cores the wall time can hide work that a smaller machine would wait for."""
    def run_all(commands):
        total, peak, cpu = 0.0, 0, 0.0
        for command in commands:
            elapsed, kib, seconds = timed(command)
            total += elapsed
            peak = max(peak, kib)
            cpu += seconds
        return total, peak, cpu
    run_all(ours)
    run_all(theirs)
    ratios, cpu_ratios, mine, peers, peaks = [], [], [], [], []
    for r in range(rounds):
        order = [("ours", ours), ("theirs", theirs)]
        if r % 2:
            order.reverse()
        got = {}
        for side, commands in order:
            got[side] = run_all(commands)
        mine.append(got["ours"][0])
        peers.append(got["theirs"][0])
        peaks.append(got["ours"][1])
        ratios.append(got["ours"][0] / got["theirs"][0])
        cpu_ratios.append(got["ours"][2] / max(got["theirs"][2], 0.001))
    print(f"{name}: ours {statistics.median(mine):.3f} s (peak {max(peaks)} KiB), "
          f"peer {statistics.median(peers):.3f} s, ours/peer {statistics.median(ratios):.2f}"
          f" (CPU time ours/peer {statistics.median(cpu_ratios):.2f})")
    return statistics.median(ratios)


def archives_of(a, scratch):
    tar = os.path.join(scratch, "A.tar.zst")
    subprocess.run(["tar", "--zstd", "-cf", tar, "-C", a, "."], check=True)
    zipped = os.path.join(scratch, "A.zip")
    subprocess.run(["zip", "-qr", zipped, "."], cwd=a, check=True)
    extracted = os.path.join(scratch, "X")
    subprocess.run(["unzip", "-q", zipped, "-d", extracted], check=True)
    return tar, zipped, extracted


def text_groups(folders, w, a, c, rounds, label=""):
    # Every file read whole on both sides: W's CR LF against A with the rule, a copy of A
    # against A by bytes.
    tag = f" [{label}]" if label else ""
    group("--same-text eol (all CR LF) vs bytes of an equal copy" + tag,
          [folders + [w, a, "/dev/null", "-r", "--content", "--same-text", "eol"]],
          [folders + [c, a, "/dev/null", "-r", "--content"]], rounds)
    group("--same-text eol,space,bom,encoding (all CR LF) vs bytes of an equal copy" + tag,
          [folders + [w, a, "/dev/null", "-r", "--content", "--same-text",
                      "eol,space,bom,encoding"]],
          [folders + [c, a, "/dev/null", "-r", "--content"]], rounds)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--files", type=int, default=20000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--dir", default=os.environ.get("BENCH_DIR", "/var/tmp"))
    parser.add_argument("--doc", default="/usr/share/doc", help="a real folder zipped whole")
    parser.add_argument("--big-mib", type=int, default=1024)
    parser.add_argument("--text-only", action="store_true",
                        help="only the text rules against the byte comparison")
    parser.add_argument("--baseline-cli",
                        help="another build whose text rules are timed beside --cli's")
    args = parser.parse_args()
    cli = os.path.abspath(args.cli)
    with tempfile.TemporaryDirectory(dir=args.dir, prefix="moheng-archive-bench-") as scratch:
        a = os.path.join(scratch, "A")
        make_tree(a, args.files, random.Random(36))
        if not args.text_only:
            tar, zipped, extracted = archives_of(a, scratch)
        w = os.path.join(scratch, "W")
        crlf_copy(a, w)
        c = os.path.join(scratch, "C")
        subprocess.run(["cp", "-a", a, c], check=True)
        run_dir = os.path.join(scratch, "run")
        os.mkdir(run_dir)
        size = sum(os.path.getsize(os.path.join(r, n)) for r, _, ns in os.walk(a) for n in ns)
        print(f"{args.files} files, {size >> 20} MiB; {args.rounds} rounds")
        folders = [cli, "--dir", run_dir, "--quiet", "folders"]
        if args.text_only:
            # The baseline first, then --cli, each ratio taken within its own rounds.
            clis = [os.path.abspath(args.baseline_cli)] if args.baseline_cli else []
            for each in clis + [cli]:
                text_groups([each, "--dir", run_dir, "--quiet", "folders"], w, a, c,
                            args.rounds, each)
            return
        print(f"A.tar.zst {os.path.getsize(tar) >> 20} MiB, A.zip {os.path.getsize(zipped) >> 20} MiB")
        group("tar.zst --content vs tar --zstd -d",
              [folders + [tar, a, "/dev/null", "-r", "--content"]],
              [["tar", "--zstd", "-df", tar, "-C", a]], args.rounds)
        group("zip --content vs unzip -t + diff -rq",
              [folders + [zipped, a, "/dev/null", "-r", "--content"]],
              [["unzip", "-tq", zipped], ["diff", "-rq", extracted, a]], args.rounds)
        text_groups(folders, w, a, c, args.rounds)
        if os.path.isdir(args.doc):
            doc_zip = os.path.join(scratch, "doc.zip")
            # -y: links stay links, as the folder has them; diff --no-dereference likewise,
            # since links that lead out of the copy would dangle there.
            subprocess.run(["zip", "-qry", doc_zip, "."], cwd=args.doc, check=True)
            doc_copy = os.path.join(scratch, "doc")
            subprocess.run(["unzip", "-q", doc_zip, "-d", doc_copy], check=True)
            print(f"{args.doc}: zip {os.path.getsize(doc_zip) >> 20} MiB")
            group(f"zip of {args.doc} --content vs unzip -t + diff -rq",
                  [folders + [doc_zip, args.doc, "/dev/null", "-r", "--content"]],
                  [["unzip", "-tq", doc_zip],
                   ["diff", "-rq", "--no-dereference", doc_copy, args.doc]], args.rounds)
        # Memory follows the largest entry's buffer, not the archive: one big entry.
        big = os.path.join(scratch, "big")
        os.mkdir(big)
        with open(os.path.join(big, "big.bin"), "wb") as f:
            for _ in range(args.big_mib):
                f.write(os.urandom(1 << 20))
        big_tar = os.path.join(scratch, "big.tar.zst")
        subprocess.run(["tar", "--zstd", "-cf", big_tar, "-C", big, "."], check=True)
        group(f"one {args.big_mib} MiB entry: tar.zst --content vs tar --zstd -d",
              [folders + [big_tar, big, "/dev/null", "-r", "--content"]],
              [["tar", "--zstd", "-df", big_tar, "-C", big]], args.rounds)


if __name__ == "__main__":
    main()
