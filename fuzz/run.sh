#!/usr/bin/env bash
# Builds the profile-file fuzzer (libFuzzer with AddressSanitizer and UBSan, Debian's
# clang) straight from the engine sources (all of them: the reader's helpers move
# between files) and runs it for a bounded time.
#   fuzz/run.sh [seconds, default 60] [build folder, default build-fuzz]
# New inputs go to fuzz/corpus-run/ (not kept in git); a crash leaves its input in the
# build folder, to be turned into a test case.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
out=${2:-build-fuzz}
cxx=${CXX_FUZZ:-clang++}

command -v "$cxx" >/dev/null || scripts/setup.sh clang
mkdir -p "$out" fuzz/corpus-run

"$cxx" -std=c++20 -g -O1 -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -Wall -Wextra -Werror -I. -pthread \
  fuzz/profile_fuzzer.cpp engine/*.cpp -o "$out/profile_fuzzer"

"$out/profile_fuzzer" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$out/" fuzz/corpus-run fuzz/corpus
