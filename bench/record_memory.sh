#!/usr/bin/env bash
# Memory of a recording under a flood: bench/record_memory.sh [files]
# A command creates and removes that many files (default 1,000,000) under the recorded
# folder, each under a name of its own; prints the peak resident size of
# moheng-dircmp-cli, the events it counted and the summary of the report. As root it
# records with fanotify; otherwise with inotify.
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-1000000}
scripts/setup.sh python3
scripts/build.sh build-bench -DCMAKE_BUILD_TYPE=Release -DMOHENG_BUILD_WINDOW=OFF -DMOHENG_BUILD_TESTS=OFF
echo "current build: $(git log -1 --format='%h %s')$(git diff --quiet HEAD -- . || echo ' (with uncommitted changes)')"
python3 bench/record_memory.py --cli build-bench/app/moheng-dircmp-cli --files "$files"
