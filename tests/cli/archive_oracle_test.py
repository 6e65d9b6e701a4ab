#!/usr/bin/env python3
"""Archives read where a folder is, against an extracted copy compared by `diff -rq`.

For each format the test can make here (tar plain and with gzip, bzip2, xz and zstd, zip, a
Debian package), `folders ARCHIVE B --content` must name exactly the paths that diff names
between the archive extracted and B, and nothing against the folder it was made of; with
--only-listed, the same less what only B holds. Then
hostile archives: names with "..", absolute names and links pointing out are compared as
names, never followed or written; a duplicate and an encrypted entry are told; a truncated
archive fails the job with nothing reported; a bomb is read in bounded memory. --by-content
with an archive on either side or both gives what the folders themselves give, and an entry
whose bytes turn out damaged then fails the job. A package
installed into a root of its own and edited there: what `dpkg --verify` names, ours names.

Usage: archive_oracle_test.py CLI. Exit 0 when all agree, 1 when not.
"""
import io
import os
import random
import resource
import shutil
import subprocess
import sys
import tarfile
import tempfile
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from content_oracle_test import diff_says  # noqa: E402

FAILURES = []


def check(ok, what):
    if not ok:
        FAILURES.append(what)
        print("FAIL:", what)


def generate(top, rng):
    for folder in ("", "a", "a/b", "c"):
        os.makedirs(os.path.join(top, folder), exist_ok=True)
        for i in range(6):
            size = rng.choice([0, 1, 100, 4096, 70_000, 300_000])
            with open(os.path.join(top, folder, f"f{i}.dat"), "wb") as f:
                f.write(rng.randbytes(size))
        os.symlink("f0.dat", os.path.join(top, folder, "link"))
    # A tar holds the second name of a file as a hard link to the first.
    os.link(os.path.join(top, "a/b/f5.dat"), os.path.join(top, "a/b/hard"))


def mutate(top):
    with open(os.path.join(top, "a/f1.dat"), "r+b") as f:  # same size, other bytes
        first = f.read(1)
        f.seek(0)
        f.write(bytes([(first[0] if first else 0) ^ 0x5A]) if first else b"")
    with open(os.path.join(top, "a/b/f2.dat"), "ab") as f:  # grown
        f.write(b"more")
    os.remove(os.path.join(top, "c/f3.dat"))  # removed
    with open(os.path.join(top, "c/new"), "wb") as f:  # added
        f.write(b"new")
    os.remove(os.path.join(top, "link"))  # retargeted
    os.symlink("f2.dat", os.path.join(top, "link"))


def ours(cli, a, b, run_dir, *extra):
    run = subprocess.run([cli, "--dir", run_dir, "folders", a, b, "-", "--recursive",
                          "--content", "--format", "tsv", "--exit-code", *extra],
                         capture_output=True)
    said = set()
    for line in run.stdout.decode("utf-8", "surrogateescape").splitlines():
        fields = line.split("\t")
        said.add((fields[0], fields[1]) if fields[0] != "differ" else
                 (fields[0], fields[1], fields[6]))
    return run.returncode, said, run.stderr.decode("utf-8", "replace")


def paths(said):
    return {(s[0], s[1]) for s in said}


def formats(scratch, a):
    """(name, archive path, extract into folder) for each format this machine can make."""
    made = []
    for name, flag in (("tar", ""), ("tar.gz", "z"), ("tar.bz2", "j"), ("tar.xz", "J")):
        path = os.path.join(scratch, "A." + name)
        subprocess.run(["tar", "-c" + flag + "f", path, "-C", a, "."], check=True)
        made.append((name, path, lambda p, out: subprocess.run(["tar", "-xf", p, "-C", out],
                                                               check=True)))
    path = os.path.join(scratch, "A.tar.zst")
    subprocess.run(["tar", "--zstd", "-cf", path, "-C", a, "."], check=True)
    made.append(("tar.zst", path,
                 lambda p, out: subprocess.run(["tar", "--zstd", "-xf", p, "-C", out], check=True)))
    if shutil.which("zip") and shutil.which("unzip"):
        path = os.path.join(scratch, "A.zip")
        subprocess.run(["zip", "-qry", path, "."], cwd=a, check=True)
        made.append(("zip", path,
                     lambda p, out: subprocess.run(["unzip", "-q", p, "-d", out], check=True)))
    else:
        print("SKIP zip: no zip/unzip here")
    if shutil.which("dpkg-deb"):
        root = os.path.join(scratch, "pkg")
        shutil.copytree(a, os.path.join(root, "usr/share/moheng-test"), symlinks=True)
        os.makedirs(os.path.join(root, "DEBIAN"))
        with open(os.path.join(root, "DEBIAN/control"), "w") as f:
            f.write("Package: moheng-test\nVersion: 1\nArchitecture: all\n"
                    "Maintainer: t <t@example.org>\nDescription: test\n")
        path = os.path.join(scratch, "A.deb")
        subprocess.run(["dpkg-deb", "--root-owner-group", "-Zxz", "--build", root, path],
                       check=True, capture_output=True)
        made.append(("deb", path,
                     lambda p, out: subprocess.run(["dpkg-deb", "-x", p, out], check=True)))
    else:
        print("SKIP deb: no dpkg-deb here")
    # 7z, cpio, ISO 9660 and ar: written by libarchive itself in archive_formats_test.
    return made


def oracle(cli, scratch, a, b, run_dir):
    for name, path, extract in formats(scratch, a):
        out = os.path.join(scratch, "x-" + name)
        os.mkdir(out)
        extract(path, out)
        if name == "deb":
            # The package installs below usr/share/moheng-test: compared with a tree that
            # holds the folders there.
            mine_a = os.path.join(scratch, "root-a")
            mine_b = os.path.join(scratch, "root-b")
            for mine, src in ((mine_a, a), (mine_b, b)):
                if not os.path.exists(mine):
                    shutil.copytree(src, os.path.join(mine, "usr/share/moheng-test"),
                                    symlinks=True)
            same, other = mine_a, mine_b
        else:
            same, other = a, b
        code, said, err = ours(cli, path, same, run_dir)
        check(code == 0 and not said, f"{name} against its own folder: exit {code}, {sorted(said)} {err}")
        expected = diff_says(out, other)
        code, said, err = ours(cli, path, other, run_dir)
        check(code == 1 and paths(said) == expected,
              f"{name}: exit {code}; only diff {sorted(expected - paths(said))}, "
              f"only ours {sorted(paths(said) - expected)} {err}")
        # The folder as A and the archive as B: the sides swap.
        swapped = {({"only-in-a": "only-in-b", "only-in-b": "only-in-a"}.get(s, s), p)
                   for s, p in expected}
        code, said, err = ours(cli, other, path, run_dir)
        check(code == 1 and paths(said) == swapped, f"{name} as B: exit {code}, {sorted(said)}")
        if name == "deb":
            # Only the package's paths are looked up in B: what B holds beside them is not
            # seen, what the package holds and B lacks is.
            with open(os.path.join(other, "unrelated"), "wb") as f:
                f.write(b"not the package's")
            listed = {e for e in expected if e[0] != "only-in-b"}
            code, said, err = ours(cli, path, other, run_dir, "--only-listed")
            check(code == 1 and paths(said) == listed,
                  f"deb --only-listed: exit {code}; only diff {sorted(listed - paths(said))}, "
                  f"only ours {sorted(paths(said) - listed)} {err}")
        print(f"{name}: {len(expected)} paths, agreed with diff")


def dpkg_verify(cli, scratch, run_dir):
    """A package installed into a root of its own, files there edited and removed: what
    `dpkg --verify` names must be what folders PKG ROOT --only-listed names."""
    deb = os.path.join(scratch, "A.deb")
    if not shutil.which("dpkg") or not os.path.exists(deb):
        print("SKIP dpkg --verify: no dpkg or no package here")
        return
    root = os.path.join(scratch, "installed")
    admin = os.path.join(scratch, "dpkg-admin")
    for folder in (root, os.path.join(admin, "info"), os.path.join(admin, "updates")):
        os.makedirs(folder)
    open(os.path.join(admin, "status"), "w").close()
    dpkg = ["dpkg", "--instdir=" + root, "--admindir=" + admin, "--force-not-root",
            "--force-script-chrootless"]
    subprocess.run(dpkg + ["-i", deb], check=True, capture_output=True)
    top = os.path.join(root, "usr/share/moheng-test")
    with open(os.path.join(top, "a/f1.dat"), "ab") as f:
        f.write(b"grown")
    nonempty = next(n for n in sorted(os.listdir(top))
                    if n.endswith(".dat") and os.path.getsize(os.path.join(top, n)) > 0)
    with open(os.path.join(top, nonempty), "r+b") as f:  # same size, other bytes
        first = f.read(1)
        f.seek(0)
        f.write(bytes([first[0] ^ 1]))
    os.remove(os.path.join(top, "c/f2.dat"))
    with open(os.path.join(top, "beside"), "wb") as f:  # not the package's: not seen
        f.write(b"other")
    verify = subprocess.run(dpkg + ["--verify", "moheng-test"], capture_output=True, text=True)
    theirs = {line.split()[-1].lstrip("/") for line in verify.stdout.splitlines() if line.strip()}
    code, said, err = ours(cli, deb, root, run_dir, "--only-listed")
    # dpkg checks the regular files only: links and their targets are ours alone.
    mine = {s[1] for s in said if not s[1].endswith("link")}
    check(code == 1 and theirs and mine == theirs,
          f"dpkg --verify: exit {code}; only dpkg {sorted(theirs - mine)}, "
          f"only ours {sorted(mine - theirs)} {err}")
    print(f"dpkg --verify: {len(theirs)} files, agreed")


def two_archives_and_snapshots(cli, scratch, a, b, run_dir):
    """An archive of A against one of B, and B now against a hashed snapshot saved of A's
    archive: what diff -rq names between A and B."""
    archive_a = os.path.join(scratch, "A.tar.gz")
    archive_b = os.path.join(scratch, "B.tar.zst")
    subprocess.run(["tar", "--zstd", "-cf", archive_b, "-C", b, "."], check=True)
    expected = diff_says(a, b)
    code, said, err = ours(cli, archive_a, archive_b, run_dir)
    check(code == 1 and paths(said) == expected,
          f"two archives: exit {code}; only diff {sorted(expected - paths(said))}, "
          f"only ours {sorted(paths(said) - expected)} {err}")
    saved = os.path.join(scratch, "A.snap")
    run = subprocess.run([cli, "--dir", run_dir, "--quiet", "snapshot", "1", archive_a,
                          "--recursive", "--hash", "--save", saved], capture_output=True)
    check(run.returncode == 0, f"snapshot of an archive: exit {run.returncode} {run.stderr}")
    run = subprocess.run([cli, "--dir", run_dir, "--quiet", "since", saved, b, "-",
                          "--format", "tsv"], capture_output=True, text=True)
    kinds = {"only-in-a": "deleted", "only-in-b": "added", "differ": "modified"}
    since = {tuple(line.split("\t")[:2]) for line in run.stdout.splitlines()}
    wanted = {(kinds[k], p) for k, p in expected}
    check(since == wanted, f"since a snapshot of an archive: exit {run.returncode}; "
          f"only diff {sorted(wanted - since)}, only ours {sorted(since - wanted)} {run.stderr}")
    print(f"two archives and a snapshot of one: {len(expected)} paths, agreed with diff")


def by_content(cli, scratch, a, b, run_dir):
    """Archives in the folders' places find the same files present nowhere by content as the
    folders do; a zip entry damaged past its directory fails the job."""
    def rows(first, second):
        run = subprocess.run([cli, "--dir", run_dir, "--quiet", "folders", first, second, "-",
                              "--recursive", "--by-content", "--format", "tsv"],
                             capture_output=True)
        found = {tuple(line.split("\t")[:2])
                 for line in run.stdout.decode("utf-8", "surrogateescape").splitlines()
                 if line.endswith("-by-content") or "-by-content\t" in line}
        return run.returncode, found, run.stderr.decode("utf-8", "replace")

    archive_a = os.path.join(scratch, "A.tar.gz")
    archive_b = os.path.join(scratch, "B.tar.zst")
    code, expected, err = rows(a, b)
    check(code == 0 and expected, f"by content, two folders: exit {code} {expected} {err}")
    for first, second in ((archive_a, b), (a, archive_b), (archive_a, archive_b)):
        code, found, err = rows(first, second)
        check(code == 0 and found == expected,
              f"by content, {os.path.basename(first)} against {os.path.basename(second)}: "
              f"exit {code}; only the folders' {sorted(expected - found)}, "
              f"only ours {sorted(found - expected)} {err}")
    # Listing a zip reads its directory only: the damage is met when the entry is hashed,
    # which its size, the same as the folder's file, asks for.
    text = b"".join(b"line %d\n" % i for i in range(20_000))
    folder = os.path.join(scratch, "D")
    os.mkdir(folder)
    with open(os.path.join(folder, "other-name"), "wb") as f:
        f.write(text)
    damaged = os.path.join(scratch, "damaged.zip")
    with zipfile.ZipFile(damaged, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("text", text)
    data = bytearray(open(damaged, "rb").read())
    data[200] ^= 0xFF  # inside the entry's compressed bytes, not its directory
    with open(damaged, "wb") as f:
        f.write(data)
    code, found, err = rows(damaged, folder)
    check(code == 1 and not found and "无法作为压缩包读完" in err,
          f"by content, a damaged zip entry: exit {code} {found} {err}")
    print(f"by content with archives: {len(expected)} rows, agreed with the folders")


def add(tar, name, data=b"", **kw):
    info = tarfile.TarInfo(name)
    for key, value in kw.items():
        setattr(info, key, value)
    info.size = len(data) if info.type == tarfile.REGTYPE else 0
    tar.addfile(info, io.BytesIO(data) if info.type == tarfile.REGTYPE else None)


def hostile(cli, scratch, run_dir):
    folder = os.path.join(scratch, "F")
    os.makedirs(os.path.join(folder, "sub"))
    for name, data in (("evil", b"evil"), ("out", b"out"), ("d.txt", b"two"), ("sub/x", b"x")):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    path = os.path.join(scratch, "hostile.tar")
    with tarfile.open(path, "w", format=tarfile.GNU_FORMAT) as tar:
        add(tar, "../evil", b"evil")
        add(tar, "/abs/evil", b"evil")
        add(tar, "sub/../../evil", b"evil")
        add(tar, "out", type=tarfile.SYMTYPE, linkname="/etc/passwd")
        add(tar, "up", type=tarfile.SYMTYPE, linkname="../../../outside")
        add(tar, "d.txt", b"one")
        add(tar, "d.txt", b"two")
        add(tar, "sub/x", b"x")
    before = set(os.listdir(scratch)) | set(os.listdir("/"))
    code, said, err = ours(cli, path, folder, run_dir)
    expected = {("only-in-b", "evil"), ("only-in-a", "../evil"), ("only-in-a", "/abs/evil"),
                ("only-in-a", "sub/../../evil"), ("only-in-a", "up"), ("differ", "out", "type")}
    check(code == 1 and said == expected,
          f"hostile names: exit {code}, only expected {sorted(expected - said)}, "
          f"only ours {sorted(said - expected)}")
    check("重复" in err and "d.txt" in err, "the duplicate is told: " + err)
    check(before == set(os.listdir(scratch)) | set(os.listdir("/")), "nothing written")
    # Looked up at the archive's names, "../evil" would reach this file beside F: it must
    # stay a name only A has.
    with open(os.path.join(scratch, "evil"), "wb") as f:
        f.write(b"evil")
    code, said, err = ours(cli, path, folder, run_dir, "--only-listed")
    listed = {e for e in expected if e[0] != "only-in-b"}
    check(code == 1 and said == listed,
          f"hostile names, only listed: exit {code}, only expected {sorted(listed - said)}, "
          f"only ours {sorted(said - listed)}")

    if shutil.which("zip"):
        secret = os.path.join(scratch, "secret.zip")
        subprocess.run(["zip", "-q", "-P", "pw", secret, "d.txt"], cwd=folder, check=True)
        code, said, err = ours(cli, secret, folder, run_dir)
        check(code == 2 and ("differ", "d.txt", "unreadable") in said and "加密" in err,
              f"encrypted: exit {code} {sorted(said)} {err}")

    good = os.path.join(scratch, "good.tar.gz")
    subprocess.run(["tar", "-czf", good, "-C", folder, "."], check=True)
    big = os.path.join(folder, "sub", "big")
    with open(big, "wb") as f:
        f.write(random.Random(1).randbytes(1 << 20))
    subprocess.run(["tar", "-czf", good, "-C", folder, "."], check=True)
    with open(good, "rb") as f:
        data = f.read()
    truncated = os.path.join(scratch, "truncated.tar.gz")
    with open(truncated, "wb") as f:
        f.write(data[: len(data) // 2])
    code, said, err = ours(cli, truncated, folder, run_dir)
    check(code == 2 and not said and "无法作为压缩包读完" in err,
          f"truncated: exit {code} {sorted(said)} {err}")
    os.remove(big)

    # 1 GiB of zeros in about a MiB: listed and compared without holding it.
    bomb = os.path.join(scratch, "bomb.tar.gz")
    zeros = os.path.join(folder, "zeros")
    with open(zeros, "wb") as f:
        f.truncate(1 << 30)
    subprocess.run(["tar", "-czf", bomb, "-C", folder, "zeros"], check=True)
    os.truncate(zeros, 10)
    for extra in ((), ("--same-text", "eol,space")):
        code, said, err = ours(cli, bomb, folder, run_dir, *extra)
        check(("differ", "zeros", "size") in said, f"bomb {extra}: exit {code} {sorted(said)} {err}")
    peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss  # KiB
    check(peak < 200 * 1024, f"bomb: a child held {peak} KiB")
    print(f"hostile archives told; the largest child held {peak} KiB")


def main():
    cli = sys.argv[1]
    with tempfile.TemporaryDirectory() as scratch:
        a = os.path.join(scratch, "A")
        b = os.path.join(scratch, "B")
        generate(a, random.Random(36))
        subprocess.run(["cp", "-a", a, b], check=True)
        mutate(b)
        run_dir = os.path.join(scratch, "run")
        os.mkdir(run_dir)
        oracle(cli, scratch, a, b, run_dir)
        two_archives_and_snapshots(cli, scratch, a, b, run_dir)
        by_content(cli, scratch, a, b, run_dir)
        dpkg_verify(cli, scratch, run_dir)
        hostile(cli, scratch, run_dir)
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
