#!/usr/bin/env bash
# Takes the README's screenshots of the results window: a mode-two comparison by content
# of a copy of /usr/share/doc against a changed copy, then a text, a binary and an image
# pair side by side, on a virtual display (bench/results_shots does the showing).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" != "--inside" ]; then
  scripts/setup.sh xvfb xauth
  cmake --build "${BUILD_DIR:-build}" -j4 --target results_shots
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" --inside
fi

shots=$PWD/${BUILD_DIR:-build}/bench/results_shots
work=$(mktemp -d /tmp/results-shots.XXX)
trap 'rm -rf "$work"' EXIT
cp -a /usr/share/doc "$work/A"
cp -a /usr/share/doc "$work/B"
# The changes: files gone, files new, contents changed (texts, a binary, an image).
# (Lists go through files: head ending a pipe early would stop the script.)
find "$work/B" -name 'copyright' -path '*/lib*' | sort > "$work/copyrights"
head -40 "$work/copyrights" | xargs rm -f
find "$work/B" -mindepth 1 -maxdepth 1 -type d | sort > "$work/packages"
for package in $(head -12 "$work/packages"); do
  echo "a note added to $(basename "$package")" > "$package/NOTES.txt"
done
find "$work/B" -name 'changelog.Debian.gz' | sort > "$work/changelogs"
for log in $(head -20 "$work/changelogs"); do
  printf 'x' >> "$log"
done
mkdir -p "$work/A/demo" "$work/B/demo"
python3 - "$work" <<'PY'
import sys, zlib, struct
work = sys.argv[1]
text = "".join("Line %d: the quick brown fox jumps over the lazy dog\n" % i for i in range(400))
changed = text.replace("Line 120: the quick", "Line 120: a quick").replace(
    "Line 300: the quick brown fox jumps over the lazy dog\n", "")
open(work + "/A/demo/notes.txt", "w").write(text)
open(work + "/B/demo/notes.txt", "w").write(changed)
blob = bytes((i * 7) % 256 for i in range(20000))
altered = bytearray(blob)
for at in (1000, 1001, 1002, 9000):
    altered[at] ^= 0xFF
open(work + "/A/demo/data.bin", "wb").write(blob)
open(work + "/B/demo/data.bin", "wb").write(bytes(altered))
def png(path, marked):
    w, h = 120, 80
    rows = b""
    for y in range(h):
        row = b"\0"
        for x in range(w):
            inside = marked and 40 <= x < 70 and 20 <= y < 50
            row += bytes((230, 60, 60) if inside else (60 + x, 120, 200 - y))
        rows += row
    chunk = lambda t, d: struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")
    open(path, "wb").write(data)
png(work + "/A/demo/picture.png", False)
png(work + "/B/demo/picture.png", True)
PY
"$shots" "$work/A" "$work/B" "$PWD/docs" demo/notes.txt demo/data.bin demo/picture.png
