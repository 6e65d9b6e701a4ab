#!/usr/bin/env bash
# Archive and text-rule benchmark: bench/archive.sh [FILES] [ROUNDS]
# Builds the command-line tool in Release, makes a tree of FILES files (default 20,000) in
# $BENCH_DIR (default /var/tmp) and times folders X.tar.zst folder --content against
# tar --zstd -d, a zip against unzip -t plus diff -rq of an extracted copy, and
# --same-text against the byte comparison on a tree of text files.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/build_info.sh
files=${1:-20000}
rounds=${2:-3}
scripts/setup.sh python3 time diffutils coreutils tar zstd zip unzip
build_bench_cli
echo "build: $(this_build)"
python3 bench/archive_bench.py --cli build-bench/app/moheng-dircmp-cli --files "$files" \
  --rounds "$rounds"
