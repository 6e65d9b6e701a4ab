#!/usr/bin/env python3
"""The attribute reasons against rsync's itemized changes on the same pair of trees.

A generated tree is copied with cp -a, then a scripted set of chmod, chown, ln -sfn and type
changes (and a few changes of time alone) is made on the copy. rsync -ain --dry-run from the
copy to the original says, per path, which of permissions (p), owner (o), group (g) and a
link's target (c on a link) differ, and a changed type as an item made anew (+++++++++). Both
`folders --attributes` (section attributes-differ) and `since --attributes` (section modified,
attribute reasons after the time reason) must give exactly those reasons, in their fixed order.

Usage: attributes_oracle_test.py CLI. Exit 0 when they agree, 1 when not, 77 without rsync.
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile

ORDER = ["type", "mode", "owner", "group", "link-target"]
ROOT = os.geteuid() == 0


def generate(top, rng):
    """A tree of files in a few folders, some with special bits, some links; returns the paths."""
    paths = []
    for folder in ("", "bin", "lib/x", "share/doc"):
        os.makedirs(os.path.join(top, folder), exist_ok=True)
        for i in range(12):
            rel = os.path.join(folder, f"f{i}")
            with open(os.path.join(top, rel), "w") as f:
                f.write("x" * rng.randrange(1, 50))
            os.chmod(os.path.join(top, rel), rng.choice([0o644, 0o755, 0o600, 0o640]))
            paths.append(rel)
        for i in range(4):
            rel = os.path.join(folder, f"l{i}")
            os.symlink(f"f{i}" if i % 2 else f"../target-{i}", os.path.join(top, rel))
            paths.append(rel)
    os.mkfifo(os.path.join(top, "pipe"), 0o644)
    paths.append("pipe")
    # Every item gets a time well in the past, so that a new item shows its own time.
    for rel in paths:
        os.utime(os.path.join(top, rel), (1_600_000_000, 1_600_000_000), follow_symlinks=False)
    return paths


def change(top, old):
    """The scripted changes, as shell commands run in the copy (old: the original, for modes to
    keep); returns what each one is."""
    steps = [
        ("chmod 4755 bin/f0", "setuid appears"),
        ("chmod 2755 bin/f1", "setgid appears"),
        ("chmod 1644 f2", "sticky appears"),
        ("chmod 600 lib/x/f3", "plain chmod"),
        (f"chmod 4755 share/doc/f4 && chmod --reference={old}/share/doc/f4 share/doc/f4",
         "chmod there and back: no change"),
        ("ln -sfn elsewhere bin/l0", "link retargeted"),
        ("ln -sfn ../target-2 l2", "link made again with the same target"),
        ("rm lib/x/f5 && ln -s f0 lib/x/f5", "file became a link"),
        ("rm share/doc/l1 && echo new > share/doc/l1 && chmod 644 share/doc/l1", "link became a file"),
        # rsync itemizes nothing but the new kind for an item made anew: the mode is kept.
        (f"rm f6 && mkfifo f6 && chmod --reference={old}/f6 f6", "file became a fifo"),
        ("touch -d '2024-05-01 10:00' f7", "time alone"),
        ("echo more >> bin/f8", "content alone"),
    ]
    if ROOT:
        steps += [
            ("chown 1234 lib/x/f6", "owner"),
            ("chgrp 5678 lib/x/f7", "group"),
            ("chown 1234:5678 lib/x/f8", "owner and group"),
            ("chown -h 4321 share/doc/l3", "a link's own owner"),
            ("chmod 4711 bin/f9 && chown 1234 bin/f9", "mode and owner"),
        ]
    for command, _ in steps:
        subprocess.run(["bash", "-c", command], cwd=top, check=True)
    return steps


def rsync_reasons(new, old):
    """Per path, the attribute reasons that rsync's itemized changes show, in our order."""
    out = subprocess.run(["rsync", "-ain", "--numeric-ids", "--dry-run", new + "/", old + "/"],
                         capture_output=True, text=True, check=True).stdout
    reasons = {}
    for line in out.splitlines():
        flags, _, rest = line.partition(" ")
        if len(flags) != 11 or flags[1] == "d":
            continue  # folders are no entries of ours
        path = rest.split(" -> ")[0]
        found = set()
        if flags[2:] == "+" * 9:
            if os.path.lexists(os.path.join(old, path)):
                found.add("type")  # rsync makes it anew: the kind of item changed
            else:
                continue  # a new entry, not a change
        else:
            if flags[5] == "p":
                found.add("mode")
            if flags[6] == "o":
                found.add("owner")
            if flags[7] == "g":
                found.add("group")
            if flags[1] == "L" and flags[2] == "c":
                found.add("link-target")
        if found:
            reasons[path] = ",".join(r for r in ORDER if r in found)
    return reasons


def tsv_rows(cli, args, cwd):
    run = subprocess.run([cli] + args, capture_output=True, text=True, cwd=cwd,
                         env=dict(os.environ, LC_ALL="C.UTF-8"))
    if run.returncode != 0:
        raise SystemExit(f"{' '.join(args)} failed ({run.returncode}): {run.stderr}")
    return [line.split("\t") for line in run.stdout.splitlines()], run.stderr


def main():
    cli = os.path.abspath(sys.argv[1])
    if shutil.which("rsync") is None:
        print("rsync is not installed (scripts/setup.sh installs it)")
        return 77
    work = tempfile.mkdtemp(prefix="moheng-oracle-")
    try:
        old, new = os.path.join(work, "old"), os.path.join(work, "new")
        paths = generate(old, random.Random(23))
        subprocess.run(["cp", "-a", old, new], check=True)
        steps = change(new, old)
        expected = rsync_reasons(new, old)
        os.makedirs(os.path.join(work, "run"))
        common = ["--dir", os.path.join(work, "run")]

        failures = []
        if "bin/f0" not in expected or "bin/l0" not in expected or "f6" not in expected:
            failures.append(f"rsync did not see the scripted changes: {expected}")

        rows, summary = tsv_rows(cli, common + ["folders", old, new, "-", "--recursive",
                                                "--attributes", "--format", "tsv"], work)
        got = {r[1]: r[6] for r in rows if r[0] == "attributes-differ"}
        others = [r for r in rows if r[0] != "attributes-differ"]
        if others:
            failures.append(f"folders: entries outside attributes-differ: {others}")
        if got != expected:
            failures.append(f"folders: reasons {got}\n  rsync: {expected}")
        if "setuid/setgid appeared 2 (!)" not in summary:
            failures.append(f"folders: summary does not flag the two set-id bits: {summary}")

        snap = os.path.join(work, "old.snap")
        tsv_rows(cli, common + ["snapshot", "1", old, "--recursive", "--attributes", "--save", snap], work)
        rows, _ = tsv_rows(cli, common + ["since", snap, new, "-", "--attributes", "--format", "tsv"], work)
        time_reasons = {"rounding", "hour-shift", "touched", "content"}
        got = {}
        for r in rows:
            if r[0] != "modified":
                failures.append(f"since: unexpected entry {r}")
                continue
            parts = r[6].split(",")
            # The time reason, when there is one, comes first; the attribute reasons follow.
            attributes = parts[1:] if parts[0] in time_reasons else parts
            if r[2] != r[3] and parts[0] not in time_reasons:
                failures.append(f"since: {r[1]}: time changed but no time reason first: {r[6]}")
            if r[2] == r[3] and parts[0] in time_reasons:
                failures.append(f"since: {r[1]}: time kept but a time reason: {r[6]}")
            if attributes:
                got[r[1]] = ",".join(attributes)
        if got != expected:
            failures.append(f"since: attribute reasons {got}\n  rsync: {expected}")
        # Changes of time or content alone: only their own reason.
        for path in ("f7", "bin/f8"):
            reasons = [r[6] for r in rows if r[1] == path]
            if reasons not in (["touched"], ["content"]):
                failures.append(f"since: {path} should carry its time reason alone: {reasons}")

        print(f"{len(paths)} entries, {len(steps)} scripted changes"
              f"{'' if ROOT else ' (not root: owner and group changes left out)'}; "
              f"rsync itemizes {len(expected)} attribute changes")
        for failure in failures:
            print("MISMATCH " + failure)
        return 1 if failures else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
