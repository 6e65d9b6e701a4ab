#!/usr/bin/env bash
# Content benchmark: bench/content.sh [--cold] [FILES] [ROUNDS]
# Builds the command-line tool in Release, makes a tree of FILES files with real contents
# (default 100,000, about 3 GB) and three copies in $BENCH_DIR (default /var/tmp), and times
# folders --content, snapshot --hash and the second snapshot's stat-data trust against
# diff -rq, rsync -rcn, mtree -K sha256digest, aide --init and the read limit (cat and
# xxhsum on two readers). --cold adds one run of a few of them after dropping the page
# cache (root only).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/build_info.sh
cold=()
if [ "${1:-}" = "--cold" ]; then
  cold=(--cold)
  shift
fi
files=${1:-100000}
rounds=${2:-3}
scripts/setup.sh python3 time findutils diffutils coreutils rsync xxhash mtree-netbsd aide
build_bench_cli
echo "build: $(this_build)"
python3 bench/content_bench.py --cli build-bench/app/moheng-dircmp-cli --files "$files" \
  --rounds "$rounds" "${cold[@]}"
