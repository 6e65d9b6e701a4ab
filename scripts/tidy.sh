#!/usr/bin/env bash
# Runs clang-tidy with .clang-tidy over our own sources: scripts/tidy.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[ -f "$build/compile_commands.json" ] || { echo "no $build/compile_commands.json: build first" >&2; exit 2; }
git ls-files 'engine/*.cpp' 'app/*.cpp' 'window/*.cpp' |
  xargs -P"$(nproc)" -n4 clang-tidy -p "$build" --quiet
