#!/usr/bin/env bash
# Benchmark: bench/run.sh [--one-core] [--aide] [--no-peers] [--explain|--attributes|--writers] [quick|full|3m|all] [rounds]
# Builds the command-line tool in Release, builds synthetic trees in a temporary folder
# ($BENCH_DIR, default /var/tmp) and times the tool against its shell baselines, find, bfs,
# rsync, diff -rq, git diff --no-index and mtree (aide with --aide).
#   --one-core   run everything on one core (taskset -c 0)
#   --aide       also time aide (it takes minutes at 1M files)
#   --no-peers   only the shell baselines and find
#   --explain    also time the comparing jobs with --renames and the time options (TSV),
#                printing explaining ÷ plain for each job; not with BASELINE
#   --attributes also time every job with --attributes (comparing jobs in TSV on both sides),
#                printing attributes ÷ plain for each job; not with BASELINE or --explain
#   --writers    time only the report writers instead of the jobs: a comparison that reports
#                every file of A, as text, TSV, JSON and the HTML page, each ÷ TSV
# BASELINE=<git revision> also builds that revision in a temporary git worktree and times it
# round by round beside the current build, printing new ÷ baseline for each job.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/build_info.sh

usage() { echo "usage: [BASELINE=rev] bench/run.sh [--one-core] [--aide] [--no-peers] [--explain|--attributes|--writers] [quick|full|3m|all] [rounds]" >&2; exit 2; }
one_core=0
options=()
packages=(python3 strace time findutils diffutils coreutils util-linux git bfs mtree-netbsd rsync)
while [ $# -gt 0 ]; do
  case "$1" in
    --one-core) one_core=1 ;;
    --aide) options+=(--aide); packages+=(aide) ;;
    --no-peers) options+=(--no-peers) ;;
    --explain) options+=(--explain) ;;
    --attributes) options+=(--attributes) ;;
    --writers) options+=(--writers) ;;
    -*) usage ;;
    *) break ;;
  esac
  shift
done
case "${1:-all}" in
  quick|full|3m) sizes=("${1}") ;;
  all) sizes=(quick full 3m) ;;
  *) usage ;;
esac
rounds=${2:-5}

scripts/setup.sh "${packages[@]}"
build_bench_cli

if [ -n "${BASELINE:-}" ]; then
  revision=$(git rev-parse --verify "${BASELINE}^{commit}")
  baseline_tree=$(mktemp -d "${TMPDIR:-/tmp}/moheng-baseline-XXXXXX")
  cleanup() { git worktree remove --force "$baseline_tree" || rm -rf "$baseline_tree"; git worktree prune; }
  trap cleanup EXIT
  git worktree add --detach --quiet "$baseline_tree" "$revision"
  cmake -S "$baseline_tree" -B "$baseline_tree/build" -DCMAKE_BUILD_TYPE=Release \
    -DMOHENG_BUILD_WINDOW=OFF -DMOHENG_BUILD_TESTS=OFF >/dev/null
  cmake --build "$baseline_tree/build" -j"$(nproc)" --target moheng-dircmp-cli
  options+=(--baseline-cli "$baseline_tree/build/app/moheng-dircmp-cli")
  echo "baseline build: $(git log -1 --format='%h %s' "$revision")"
fi
echo "current build: $(this_build)"

runner=()
[ "$one_core" -eq 0 ] || runner=(taskset -c 0)
# No exec: the trap must remove the baseline worktree afterwards.
"${runner[@]}" python3 bench/bench.py --cli build-bench/app/moheng-dircmp-cli --sizes "${sizes[@]}" \
  --rounds "$rounds" "${options[@]}"
