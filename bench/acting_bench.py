#!/usr/bin/env python3
"""Times apply of a copy plan against rsync -a, of a mirror plan onto a target where a share of
the files differ against rsync -a --delete, and a plan to the trash against gio trash and mv
into the trash folder. Run through bench/acting.sh, which builds the tool.

Every figure is the median over rounds; within a round each command runs once on a fresh
target, in an order that rotates, and the ratio is taken within the round. The page cache is
warm for the sources (each is read once before the rounds).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SOURCE = "/usr/lib/x86_64-linux-gnu"


def timed(command, env=None):
    start = time.perf_counter()
    subprocess.run(command, check=True, env=env, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def disk_sectors_read(path):
    """Sectors read so far from the disk that holds path, or None where the kernel keeps no
    count; shows that the read-back reaches the disk rather than the page cache."""
    device = os.stat(path).st_dev
    try:
        with open(f"/sys/dev/block/{os.major(device)}:{os.minor(device)}/stat") as stat:
            return int(stat.read().split()[2])
    except (OSError, IndexError, ValueError):
        return None


def tree_bytes(top):
    total = 0
    for folder, _, names in os.walk(top):
        for name in names:
            path = os.path.join(folder, name)
            if not os.path.islink(path):
                total += os.path.getsize(path)
    return total


def copy_round(clis, work, order):
    source = os.path.join(work, "src")
    times = {}
    for name in order:
        target = os.path.join(work, "dst-" + name)
        shutil.rmtree(target, ignore_errors=True)
        os.mkdir(target)
        if name in clis:
            cli = clis[name]
            plan = os.path.join(work, "copy.plan")
            for leftover in (plan, plan + ".journal"):
                if os.path.exists(leftover):
                    os.unlink(leftover)
            planned = timed([cli, "--quiet", "plan", source, target, plan, "--recursive",
                             "--copy-missing-to", "b"])
            if name == "apply":
                times["plan"] = planned
            before = disk_sectors_read(work)
            times[name] = timed([cli, "--quiet", "apply", plan])
            after = disk_sectors_read(work)
            if before is not None and after is not None:
                times[name + "-read"] = (after - before) * 512
        elif name == "rsync":
            times["rsync"] = timed(["rsync", "-a", source + "/", target + "/"])
        else:
            # The same durability as apply's: every file flushed before it is done.
            times["rsync-fsync"] = timed(["rsync", "-a", "--fsync", source + "/", target + "/"])
        shutil.rmtree(target)
    return times


def make_mirror_target(source, target, share):
    """A copy of source in which every regular file whose place in the sorted list falls in
    the first share of each ten is longer by a few bytes (so newer and of another size);
    flushed, so that no writeback of it is left for the timed run. Gives the files changed.
    Names that share a file are made files of their own: replacing one name of a file changes
    the file's ctime, and apply skips the other names as changed since the plan was made."""
    subprocess.run(["cp", "-a", "--no-preserve=links", source, target], check=True)
    changed = 0
    changed_bytes = 0
    files = sorted(os.path.join(folder, name) for folder, _, names in os.walk(target)
                   for name in names)
    for i, path in enumerate(files):
        if os.path.islink(path) or not os.path.isfile(path) or (i % 10) >= share * 10:
            continue
        changed_bytes += os.path.getsize(path)
        with open(path, "ab") as out:
            out.write(b"\0changed in the target")
        changed += 1
    os.sync()
    return changed, changed_bytes


def mirror_round(clis, work, order, share):
    source = os.path.join(work, "src")
    times = {}
    for name in order:
        target = os.path.join(work, "dst-" + name)
        data = os.path.join(work, "xdg-" + name)
        shutil.rmtree(target, ignore_errors=True)
        shutil.rmtree(data, ignore_errors=True)
        times["changed"], times["changed-bytes"] = make_mirror_target(source, target, share)
        if name in clis:
            cli = clis[name]
            env = dict(os.environ, XDG_DATA_HOME=data)
            plan = os.path.join(work, "mirror.plan")
            for leftover in (plan, plan + ".journal"):
                if os.path.exists(leftover):
                    os.unlink(leftover)
            times[name + "-plan"] = timed([cli, "--quiet", "plan", source, target, plan,
                                           "--recursive", "--mirror", "a-to-b"])
            before = disk_sectors_read(work)
            times[name] = timed([cli, "--quiet", "apply", plan], env)
            after = disk_sectors_read(work)
            if before is not None and after is not None:
                times[name + "-read"] = (after - before) * 512
            subprocess.run(["diff", "-r", "--no-dereference", source, target], check=True,
                           stdout=subprocess.DEVNULL)
        elif name == "rsync":
            times["rsync"] = timed(["rsync", "-a", "--delete", source + "/", target + "/"])
        else:
            times["rsync-fsync"] = timed(["rsync", "-a", "--delete", "--fsync", source + "/",
                                          target + "/"])
        shutil.rmtree(target)
        shutil.rmtree(data, ignore_errors=True)
    return times


def print_reads_and_builds(clis, results, rsync_name):
    """What each build read from the disk, and the other builds' apply beside this one's and
    rsync's (rsync_name: how the rounds ran it)."""
    for name in clis:
        if all(name + "-read" in t for t in results):
            read = statistics.median(t[name + "-read"] for t in results)
            print(f"  {name} read from the disk: {read / 1e9:.2f} GB")
    for other in list(clis)[1:]:
        print(f"  apply / {other}: "
              f"{statistics.median(t['apply'] / t[other] for t in results):.2f}, "
              f"{other} / {rsync_name}: "
              f"{statistics.median(t[other] / t['rsync'] for t in results):.2f}")


def mirror_bench(clis, work, args):
    names = [*clis, "rsync", "rsync-fsync"]
    results = []
    for r in range(args.rounds):
        shift = r % len(names)
        results.append(mirror_round(clis, work, names[shift:] + names[:shift], args.share))
    print(f"mirror: {results[0]['changed']} files ({args.share:.0%}) of "
          f"{results[0]['changed-bytes'] / 1e9:.2f} GB newer and longer in the target, "
          f"plan --mirror a-to-b + apply, {args.rounds} rounds")
    for name in clis:
        print(f"  {name + ' plan':15} {statistics.median(t[name + '-plan'] for t in results):7.2f} s")
    for key in names:
        print(f"  {key:15} {statistics.median(t[key] for t in results):7.2f} s")
    print_reads_and_builds(clis, results, "rsync -a --delete")
    print(f"  apply / rsync -a --delete: "
          f"{statistics.median(t['apply'] / t['rsync'] for t in results):.2f}  (plan + apply: "
          f"{statistics.median((t['apply-plan'] + t['apply']) / t['rsync'] for t in results):.2f}), "
          f"apply / rsync -a --delete --fsync: "
          f"{statistics.median(t['apply'] / t['rsync-fsync'] for t in results):.2f}")


def make_small_files(top, files):
    for i in range(files):
        folder = os.path.join(top, f"d{i % 100}")
        if i < 100:
            os.makedirs(folder)
        with open(os.path.join(folder, f"file{i}"), "wb") as out:
            out.write(b"x" * (i % 300))


def trash_round(cli, work, files, order):
    times = {}
    for name in order:
        data = os.path.join(work, "xdg-" + name)
        shutil.rmtree(data, ignore_errors=True)
        env = dict(os.environ, XDG_DATA_HOME=data)
        victims = os.path.join(work, "victims")
        shutil.rmtree(victims, ignore_errors=True)
        os.mkdir(victims)
        make_small_files(victims, files)
        paths = [os.path.join(victims, f"d{i % 100}", f"file{i}") for i in range(files)]
        if name == "apply":
            empty = os.path.join(work, "empty")
            os.makedirs(empty, exist_ok=True)
            plan = os.path.join(work, "trash.plan")
            for leftover in (plan, plan + ".journal"):
                if os.path.exists(leftover):
                    os.unlink(leftover)
            subprocess.run([cli, "--quiet", "plan", empty, victims, plan, "--recursive",
                            "--mirror", "a-to-b"], check=True)
            times["apply"] = timed([cli, "--quiet", "apply", plan], env)
        elif name == "gio":
            lists = [paths[i:i + 5000] for i in range(0, len(paths), 5000)]
            start = time.perf_counter()
            for chunk in lists:
                subprocess.run(["gio", "trash", *chunk], check=True, env=env)
            times["gio"] = time.perf_counter() - start
        else:
            trash = os.path.join(data, "Trash", "files")
            os.makedirs(trash)
            lists = [paths[i:i + 5000] for i in range(0, len(paths), 5000)]
            start = time.perf_counter()
            for chunk in lists:
                subprocess.run(["mv", "-t", trash, *chunk], check=True)
            times["mv"] = time.perf_counter() - start
        shutil.rmtree(data, ignore_errors=True)
    return times


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--files", type=int, default=100000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--only", choices=["copy", "mirror", "trash"])
    parser.add_argument("--share", type=float, default=0.3,
                        help="the share of files that differ in the mirror's target")
    parser.add_argument("--also", action="append", default=[], metavar="NAME=CLI",
                        help="another build of the tool whose copy apply runs in the same rounds")
    args = parser.parse_args()
    cli = os.path.abspath(args.cli)
    clis = {"apply": cli}
    for other in args.also:
        name, _, path = other.partition("=")
        clis["apply-" + name] = os.path.abspath(path)
    base = os.environ.get("BENCH_DIR", "/var/tmp")
    with tempfile.TemporaryDirectory(prefix="moheng-acting-", dir=base) as work:
        source = os.path.join(work, "src")
        if args.only == "trash":
            return trash_bench(cli, work, args)
        subprocess.run(["cp", "-a", SOURCE, source], check=True)
        size = tree_bytes(source)
        count = sum(len(names) for _, _, names in os.walk(source))
        print(f"copy: {count} files, {size / 1e9:.2f} GB (a copy of {SOURCE}), {args.rounds} rounds")
        subprocess.run(f"find {source} -type f -exec cat {{}} + > /dev/null", shell=True)
        if args.only == "mirror":
            mirror_bench(clis, work, args)
            return 0
        results = []
        names = [*clis, "rsync", "rsync-fsync"]
        for r in range(args.rounds):
            shift = r % len(names)
            results.append(copy_round(clis, work, names[shift:] + names[:shift]))
        for key in ("plan", *names):
            print(f"  {key:11} {statistics.median(t[key] for t in results):7.2f} s")
        print_reads_and_builds(clis, results, "rsync -a")
        print(f"  apply / rsync -a: {statistics.median(t['apply'] / t['rsync'] for t in results):.2f}"
              f"  (plan + apply / rsync -a: "
              f"{statistics.median((t['plan'] + t['apply']) / t['rsync'] for t in results):.2f}), "
              f"apply / rsync -a --fsync: "
              f"{statistics.median(t['apply'] / t['rsync-fsync'] for t in results):.2f}")
        if args.only != "copy":
            mirror_bench(clis, work, args)
        shutil.rmtree(source)
        if args.only != "copy":
            trash_bench(cli, work, args)
    return 0


def trash_bench(cli, work, args):
    print(f"trash: {args.files} files in 100 folders, {args.rounds} rounds")
    results = []
    names = ["apply", "gio", "mv"]
    for r in range(args.rounds):
        order = names[r % 3:] + names[:r % 3]
        results.append(trash_round(cli, work, args.files, order))
    for key in names:
        print(f"  {key:6} {statistics.median(t[key] for t in results):7.2f} s")
    print(f"  apply / gio trash: {statistics.median(t['apply'] / t['gio'] for t in results):.2f}"
          f", apply / mv: {statistics.median(t['apply'] / t['mv'] for t in results):.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
