#!/usr/bin/env bash
# Comparing two exports: bench/compare_exports.sh [ROWS] [ROUNDS]
# Builds the command-line tool in Release and times `compare OLD NEW` of two synthetic
# exports of ROWS rows each (default 10,000,000; 3% of them differ) beside GNU join + awk
# on the same sorted tables, with the peak memory of each, and DuckDB running
# docs/compare.sql over them; then export beside snapshot --save (bench/listings.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/build_info.sh
rows=${1:-10000000}
rounds=${2:-3}
scripts/setup.sh python3 time
build_bench_cli
echo "build: $(this_build)"
echo "awk: $(readlink -f "$(command -v awk)"), join: $(join --version | head -1)"
python3 bench/compare_exports_bench.py --cli build-bench/app/moheng-dircmp-cli --source "$PWD" \
  --rows "$rows" --rounds "$rounds"
python3 bench/listings_bench.py --cli build-bench/app/moheng-dircmp-cli --files 200000 --rounds "$rounds"
