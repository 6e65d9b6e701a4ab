#!/usr/bin/env bash
# Exclusion benchmark: bench/exclude.sh [PATTERNS] [ROUNDS]
# Builds the command-line tool in Release and times `snapshot 1 --recursive --exclude-from`
# on a tree of 4,002 files with sets of PATTERNS patterns (default 100,000) of each kind
# the rules look up or try, and a "**" pattern of 8, 20 and 40 parts on a file 40 folders
# deep.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/build_info.sh
patterns=${1:-100000}
rounds=${2:-3}
scripts/setup.sh python3
build_bench_cli
echo "build: $(this_build)"
python3 bench/exclude_bench.py --cli build-bench/app/moheng-dircmp-cli --patterns "$patterns" --rounds "$rounds"
