#!/usr/bin/env bash
# The window's job beside the command line's: bench/window.sh [FILES] [ROUNDS]
# Builds both in Release and compares two folders of FILES small files (default 100,000),
# plain and with contents, through the real window (offscreen) and through the command line:
# wall time and peak memory.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/build_info.sh
files=${1:-100000}
rounds=${2:-3}
scripts/setup.sh python3 time
scripts/build.sh build-bench-window -DCMAKE_BUILD_TYPE=Release -DMOHENG_BUILD_TESTS=OFF
echo "build: $(this_build)"
python3 bench/window_bench.py --cli build-bench-window/app/moheng-dircmp-cli \
  --window-job build-bench-window/bench/window_job --files "$files" --rounds "$rounds"
