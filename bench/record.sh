#!/usr/bin/env bash
# Recording benchmark: bench/record.sh [files] [rounds]
# Extracts a tarball of small files (default 100,000) into an empty folder, once plainly
# and once under `moheng-dircmp-cli record`, in turns, and prints the extraction time of
# each (the snapshots are not in it), their ratio round by round, and the events per
# second the recorder kept (and whether it lost any). As root it records with fanotify;
# otherwise with inotify.
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-100000}
rounds=${2:-5}
scripts/setup.sh python3 tar
scripts/build.sh build-bench -DCMAKE_BUILD_TYPE=Release -DMOHENG_BUILD_WINDOW=OFF -DMOHENG_BUILD_TESTS=OFF
echo "current build: $(git log -1 --format='%h %s')$(git diff --quiet HEAD -- . || echo ' (with uncommitted changes)')"
exec python3 bench/record_bench.py --cli build-bench/app/moheng-dircmp-cli --files "$files" --rounds "$rounds"
