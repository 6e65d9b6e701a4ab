#!/usr/bin/env bash
# Listings benchmark: bench/listings.sh [FILES] [ROUNDS]
# Builds the command-line tool in Release and times, on a tree of FILES files (default
# 200,000), `snapshot 1 --recursive --save`, `export` of that saved snapshot, the find
# recipe of docs/import-formats.md and `import find` of its listing.
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-200000}
rounds=${2:-3}
scripts/setup.sh python3
scripts/build.sh build-bench -DCMAKE_BUILD_TYPE=Release -DMOHENG_BUILD_WINDOW=OFF -DMOHENG_BUILD_TESTS=OFF
echo "build: $(git log -1 --format='%h %s')$(git diff --quiet HEAD -- . || echo ' (with uncommitted changes)')"
python3 bench/listings_bench.py --cli build-bench/app/moheng-dircmp-cli --files "$files" --rounds "$rounds"
