#!/usr/bin/env bash
# Acting benchmark: bench/acting.sh [FILES] [ROUNDS]
# Builds the command-line tool in Release and times, in $BENCH_DIR (default /var/tmp):
# apply of a copy plan of a copy of /usr/lib/x86_64-linux-gnu (about 1 GB of real files,
# every copy flushed, read back and checked) against rsync -a of the same files; apply of a
# mirror plan onto a copy of them in which 30% of the files differ, against rsync -a --delete;
# and a plan that sends FILES small files (default 100,000) to the trash against gio trash and
# mv of the same files into the trash folder.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/build_info.sh
files=${1:-100000}
rounds=${2:-3}
scripts/setup.sh python3 coreutils findutils rsync libglib2.0-bin
build_bench_cli
echo "build: $(this_build)"
python3 bench/acting_bench.py --cli build-bench/app/moheng-dircmp-cli --files "$files" --rounds "$rounds"
