#!/usr/bin/env bash
# Benchmark of the unattended check on a real tree: bench/check.sh [TREE] [ROUNDS]
# (TREE default /usr). Times, best of ROUNDS (default 3) taken in turn, with the cache warm:
#   plain    snapshot 1 TREE -r --attributes --save        (the walk alone)
#   hashed   snapshot 1 TREE -r --hash --attributes --save (every byte read: the baseline)
#   check    check BASELINE                                (the stat cache trusts the files)
#   slice30  check BASELINE --verify-slice 30              (and a thirtieth read again)
#   sha256   check of a baseline hashed with SHA-256
#   aide     aide --check of the same tree, SHA-256 and the same attributes (p+u+g+s+m+c+i),
#            its database in the temporary folder, AIDE_WORKERS threads (aide's default 1;
#            NO_AIDE=1 leaves it out; the package is installed with apt-get when missing)
# and prints check ÷ plain, slice30 ÷ (check + hashed/30), sha256 check ÷ aide, the
# baselines' bytes per file and the check's peak memory per file. Needs a Release build in
# build-release (scripts/build.sh build-release -DCMAKE_BUILD_TYPE=Release).
set -euo pipefail
cd "$(dirname "$0")/.."
tree=${1:-/usr}
rounds=${2:-3}
cli=${CLI:-build-release/app/moheng-dircmp-cli}
work=$(mktemp -d "${BENCH_DIR:-/var/tmp}/moheng-check-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

seconds() {  # wall-clock seconds of one run of the command; a failed run ends the benchmark
  local TIMEFORMAT=%R
  { time "$@" >/dev/null 2>"$work/err"; } 2>"$work/time" || {
    echo "failed: $*" >&2
    cat "$work/err" >&2
    return 2
  }
  tail -1 "$work/time"
}

# The runs are taken in turn, a round of each at a time, so that other work on the machine
# weighs on each alike; each keeps its best.
declare -A best
rounds_of() {  # rounds_of NAME... : each NAME is a function run once a round
  local t name
  for _ in $(seq "$rounds"); do
    for name in "$@"; do
      t=$(seconds "$name")
      if [ -z "${best[$name]:-}" ] || awk "BEGIN{exit !($t < ${best[$name]})}"; then
        best[$name]=$t
      fi
    done
  done
}

run() { "$cli" -q --dir "$work" "$@"; }
# The check exits 1 when the tree changed under it (a busy /usr); only 2 is a failure here.
check() { "$cli" -q --dir "$work" check "$@" || [ $? -eq 1 ]; }
# aide --check exits with a bitmask of what changed (1, 2, 4); 14 and above are its errors.
aide_check() { aide -c "$work/aide.conf" --check || [ $? -lt 14 ]; }

plain() { run snapshot 1 "$tree" -r --attributes --save "$work/plain.snap"; }
hashed() { run snapshot 1 "$tree" -r --hash --attributes --save "$work/base.snap"; }
checked() { check "$work/base.snap"; }
slice() { check "$work/base.snap" --verify-slice 30; }
sha_checked() { check "$work/sha.snap"; }

hashed  # warms the cache
run snapshot 1 "$tree" -r --hash sha256 --attributes --save "$work/sha.snap"
rounds_of plain hashed checked slice sha_checked
plain=${best[plain]} hashed=${best[hashed]} checked=${best[checked]} slice=${best[slice]}
sha_checked=${best[sha_checked]}
peak=$(/usr/bin/time -f %M "$cli" -q --dir "$work" check "$work/base.snap" 2>&1 >/dev/null |
       tail -1)
files=$(grep -c '^\[' "$work/base.snap" || true)
bytes=$(stat -c %s "$work/base.snap")
sha_bytes=$(stat -c %s "$work/sha.snap")

aide_checked=""
if [ -z "${NO_AIDE:-}" ]; then
  command -v aide >/dev/null ||
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends aide >/dev/null
  cat >"$work/aide.conf" <<EOF
database_in=file:$work/aide.db
database_out=file:$work/aide.db.new
gzip_dbout=no
num_workers=${AIDE_WORKERS:-1}
report_url=file:$work/aide.report
Check = p+u+g+s+m+c+i+sha256
$tree Check
EOF
  aide -c "$work/aide.conf" --init >/dev/null
  mv "$work/aide.db.new" "$work/aide.db"
  rounds_of aide_check
  aide_checked=${best[aide_check]}
fi

printf '%-8s %8s s\n' plain "$plain" hashed "$hashed" check "$checked" slice30 "$slice" \
  sha256 "$sha_checked"
[ -n "$aide_checked" ] && printf '%-8s %8s s (%s workers)\n' aide "$aide_checked" "${AIDE_WORKERS:-1}"
awk -v c="$checked" -v p="$plain" -v s="$slice" -v h="$hashed" -v f="$files" -v b="$bytes" \
    -v sb="$sha_bytes" -v m="$peak" -v sc="$sha_checked" -v a="$aide_checked" 'BEGIN{
  printf "files %d; baseline %.0f B per file (xxh128), %.0f B per file (sha256)\n", f, b / f, sb / f
  printf "check peak memory %d KB, %.0f B per file\n", m, m * 1024 / f
  printf "check / plain = %.2f\n", c / p
  printf "slice30 / (check + hashed/30) = %.2f\n", s / (c + h / 30)
  if (a != "") printf "sha256 check / aide --check = %.3f\n", sc / a
}'
