#!/usr/bin/env bash
# Benchmark: bench/run.sh [quick|full|all] [rounds]
# Builds the command-line tool in Release, builds synthetic trees in a temporary folder
# ($BENCH_DIR, default /var/tmp) and times the tool against its shell baselines.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh python3 strace time findutils diffutils coreutils
scripts/build.sh build-bench -DCMAKE_BUILD_TYPE=Release -DMOHENG_BUILD_WINDOW=OFF -DMOHENG_BUILD_TESTS=OFF

case "${1:-all}" in
  quick) sizes=(quick) ;;
  full) sizes=(full) ;;
  all) sizes=(quick full) ;;
  *) echo "usage: bench/run.sh [quick|full|all] [rounds]" >&2; exit 2 ;;
esac
exec python3 bench/bench.py --cli build-bench/app/moheng-dircmp-cli --sizes "${sizes[@]}" --rounds "${2:-5}"
