#!/usr/bin/env bash
# Listings benchmark: bench/listings.sh [FILES] [ROUNDS]
# Builds the command-line tool in Release and times, on a tree of FILES files (default
# 200,000), `snapshot 1 --recursive --save`, `export` of that saved snapshot, the find
# recipe of docs/import-formats.md and `import find` of its listing.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/build_info.sh
files=${1:-200000}
rounds=${2:-3}
scripts/setup.sh python3
build_bench_cli
echo "build: $(this_build)"
python3 bench/listings_bench.py --cli build-bench/app/moheng-dircmp-cli --files "$files" --rounds "$rounds"
