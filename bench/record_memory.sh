#!/usr/bin/env bash
# Memory of a recording under a flood: bench/record_memory.sh [files]
# A command creates and removes that many files (default 1,000,000) under the recorded
# folder, each under a name of its own; prints the peak resident size of
# moheng-dircmp-cli, the events it counted and the summary of the report. As root it
# records with fanotify; otherwise with inotify.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/build_info.sh
files=${1:-1000000}
scripts/setup.sh python3
build_bench_cli
echo "current build: $(this_build)"
python3 bench/record_memory.py --cli build-bench/app/moheng-dircmp-cli --files "$files"
