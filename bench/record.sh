#!/usr/bin/env bash
# Recording benchmark: bench/record.sh [files] [rounds]
# Extracts a tarball of small files (default 100,000) into an empty folder, once plainly
# and once under `moheng-dircmp-cli record`, in turns, and prints the extraction time of
# each (the snapshots are not in it), their ratio round by round, and the events per
# second the recorder kept (and whether it lost any). Then it times how fast the recorder
# reads a kernel queue filled while it was held (recorder_drain): the rate it can keep up
# with, which an extraction on this machine does not reach. As root it records with
# fanotify; otherwise with inotify.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/build_info.sh
files=${1:-100000}
rounds=${2:-5}
scripts/setup.sh python3 tar
build_bench_cli
echo "current build: $(this_build)"
python3 bench/record_bench.py --cli build-bench/app/moheng-dircmp-cli --files "$files" --rounds "$rounds"
drain=$(mktemp -d "${BENCH_DIR:-/var/tmp}/moheng-drain-XXXXXX")
trap 'rm -rf "$drain"' EXIT
# 12,000 files: 12,000 kernel records (a file's create, write and close merge into one
# while unread), below the default queue of 16,384; 36,000 events once read.
build-bench/bench/recorder_drain "$drain" 12000 "$rounds"
