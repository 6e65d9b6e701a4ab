#!/usr/bin/env python3
"""`folders --content` against `diff -rq --no-dereference` on a generated tree and a mutated copy.

The copy (cp -a) gets files rewritten with the same size and time (touch -r), grown, cut, removed,
added, links retargeted and a file turned into a link. diff says per path what differs or is
only on one side; `folders --content --format tsv` must say exactly the same paths in only-in-a,
only-in-b and differ, and exit 1 with --exit-code.

Usage: content_oracle_test.py CLI. Exit 0 when they agree, 1 when not.
"""
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile


def generate(top, rng):
    files = []
    for folder in ("", "a", "a/b", "c", "c/d/e"):
        os.makedirs(os.path.join(top, folder), exist_ok=True)
        for i in range(rng.randrange(10, 25)):
            rel = os.path.join(folder, f"f{i}.dat")
            size = rng.choice([0, 1, 100, 4096, 65536, 65537, 300_000, 2_500_000])
            with open(os.path.join(top, rel), "wb") as f:
                f.write(rng.randbytes(size))
            files.append(rel)
        os.symlink("f0.dat", os.path.join(top, folder, "link"))
    return files


def mutate(top, files, rng):
    """Changes in the copy; every kind at least twice."""
    picked = rng.sample(files, 24)
    for rel in picked[0:6]:  # same size, same time, other bytes
        path = os.path.join(top, rel)
        size = os.path.getsize(path)
        if size == 0:
            continue
        with open(path, "r+b") as f:
            at = rng.randrange(size)
            f.seek(at)
            old = f.read(1)
            f.seek(at)
            f.write(bytes([old[0] ^ 0x5A]))
        subprocess.run(["touch", "-r", os.path.join(top, "..", "A", rel), path], check=True)
    for rel in picked[6:10]:  # grown
        with open(os.path.join(top, rel), "ab") as f:
            f.write(b"more")
    for rel in picked[10:13]:  # cut
        os.truncate(os.path.join(top, rel), 0)
    for rel in picked[13:16]:  # removed
        os.remove(os.path.join(top, rel))
    for rel in picked[16:18]:  # a file became a link to a neighbour
        os.remove(os.path.join(top, rel))
        os.symlink("f1.dat", os.path.join(top, rel))
    for rel in picked[18:20]:  # touched only: the same bytes
        os.utime(os.path.join(top, rel), (1_500_000_000, 1_500_000_000))
    for i, folder in enumerate(("a", "c/d/e")):  # added
        with open(os.path.join(top, folder, f"new{i}"), "wb") as f:
            f.write(b"new")
    for folder in ("a/b", "c"):  # link retargeted
        os.remove(os.path.join(top, folder, "link"))
        os.symlink("f2.dat", os.path.join(top, folder, "link"))


def diff_says(a, b):
    run = subprocess.run(["diff", "-rq", "--no-dereference", a, b], capture_output=True, text=True)
    if run.returncode not in (0, 1):
        sys.exit("diff failed: " + run.stderr)
    said = set()
    for line in run.stdout.splitlines():
        m = re.match(r"Only in (.*): (.*)$", line)
        if m:
            folder, name = m.groups()
            side = "only-in-a" if folder == a or folder.startswith(a + "/") else "only-in-b"
            base = a if side == "only-in-a" else b
            said.add((side, os.path.relpath(os.path.join(folder, name), base)))
            continue
        m = re.match(r"(?:Files|Symbolic links) (.*) and (.*) differ$", line) or re.match(
            r"File (.*) is a .* while file (.*) is a .*$", line)
        if m:
            said.add(("differ", os.path.relpath(m.group(1), a)))
            continue
        sys.exit("diff line not understood: " + line)
    return said


def ours(cli, a, b, run_dir):
    run = subprocess.run([cli, "--dir", run_dir, "--quiet", "folders", a, b, "-", "--recursive",
                          "--content", "--format", "tsv", "--exit-code"], capture_output=True)
    said = set()
    for line in run.stdout.decode("utf-8", "surrogateescape").splitlines():
        fields = line.split("\t")
        said.add((fields[0], fields[1]))
    return run.returncode, said


def main():
    cli = sys.argv[1]
    rng = random.Random(22)
    with tempfile.TemporaryDirectory() as scratch:
        a = os.path.join(scratch, "A")
        b = os.path.join(scratch, "B")
        files = generate(a, rng)
        subprocess.run(["cp", "-a", a, b], check=True)
        run_dir = os.path.join(scratch, "run")
        os.mkdir(run_dir)
        code, said = ours(cli, a, b, run_dir)
        if code != 0 or said:
            print(f"identical copy: exit {code}, said {sorted(said)}")
            return 1
        mutate(b, files, rng)
        expected = diff_says(a, b)
        code, said = ours(cli, a, b, run_dir)
        failed = False
        if said != expected:
            print("only diff:", sorted(expected - said))
            print("only ours:", sorted(said - expected))
            failed = True
        if code != 1:
            print("exit code", code)
            failed = True
        if not failed:
            print(f"{len(expected)} paths differ or are on one side only; both agree")
        return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
