#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds with warnings as errors, runs
# clang-tidy, and runs the whole suite twice:
# as built, and built with AddressSanitizer and UndefinedBehaviorSanitizer. The suite
# includes the installation test (tests/install). Between the two, a Release build with
# Clang proves the code builds cleanly with the other compiler; it leaves the tests out, as
# it would not run them (clang-tidy has held them to Clang's warnings already).
set -euo pipefail
cd "$(dirname "$0")"

scripts/setup.sh
export QT_QPA_PLATFORM=offscreen

# Every C++ file as .clang-format writes it (scripts/check-format.sh --fix mends them).
scripts/check-format.sh

scripts/build.sh build -DMOHENG_WERROR=ON
# The .clang-tidy checks over our own sources, with this build's compile commands; a
# finding fails the run.
scripts/tidy.sh build
ctest --test-dir build --output-on-failure -j"$(nproc)"

scripts/build.sh build-clang -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ \
  -DMOHENG_WERROR=ON -DMOHENG_BUILD_TESTS=OFF

scripts/build.sh build-sanitize -DMOHENG_SANITIZE=ON -DMOHENG_WERROR=ON
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure -j"$(nproc)"
