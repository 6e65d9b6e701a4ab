#!/usr/bin/env bash
# Benchmark of the unattended check on a real tree: bench/check.sh [TREE] [ROUNDS]
# (TREE default /usr). Times, best of ROUNDS (default 3), with the cache warm:
#   plain    snapshot 1 TREE -r --attributes --save        (the walk alone)
#   hashed   snapshot 1 TREE -r --hash --attributes --save (every byte read: the baseline)
#   check    check BASELINE                                (the stat cache trusts the files)
#   slice30  check BASELINE --verify-slice 30              (and a thirtieth read again)
# and prints check ÷ plain, slice30 ÷ (check + hashed/30), and the baseline's bytes per
# file. Needs a Release build in build-release (scripts/build.sh build-release -DCMAKE_BUILD_TYPE=Release).
set -euo pipefail
cd "$(dirname "$0")/.."
tree=${1:-/usr}
rounds=${2:-3}
cli=${CLI:-build-release/app/moheng-dircmp-cli}
work=$(mktemp -d "${BENCH_DIR:-/var/tmp}/moheng-check-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

best() {  # best wall-clock seconds of $rounds runs of the command
  local best="" t
  for _ in $(seq "$rounds"); do
    t=$( { TIMEFORMAT=%R; time "$@" >/dev/null 2>&1; } 2>&1 | tail -1)
    if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; fi
  done
  echo "$best"
}

run() { "$cli" -q --dir "$work" "$@"; }
# The check exits 1 when the tree changed under it (a busy /usr); only 2 is a failure here.
check() { "$cli" -q --dir "$work" check "$@" || [ $? -eq 1 ]; }

run snapshot 1 "$tree" -r --hash --attributes --save "$work/base.snap"  # warms the cache
plain=$(best run snapshot 1 "$tree" -r --attributes --save "$work/plain.snap")
hashed=$(best run snapshot 1 "$tree" -r --hash --attributes --save "$work/base.snap")
checked=$(best check "$work/base.snap")
slice=$(best check "$work/base.snap" --verify-slice 30)
files=$(grep -c '^\[' "$work/base.snap" || true)
bytes=$(stat -c %s "$work/base.snap")
printf '%-8s %8s s\n' plain "$plain" hashed "$hashed" check "$checked" slice30 "$slice"
awk -v c="$checked" -v p="$plain" -v s="$slice" -v h="$hashed" -v f="$files" -v b="$bytes" 'BEGIN{
  printf "files %d, baseline %d bytes, %.0f B per file\n", f, b, b / f
  printf "check / plain = %.2f\n", c / p
  printf "slice30 / (check + hashed/30) = %.2f\n", s / (c + h / 30)
}'
