#!/usr/bin/env bash
# Runs clang-tidy with .clang-tidy over our own sources, in parallel, and fails on any
# finding: scripts/tidy.sh [BUILD_DIR]. Only files the build compiled are checked (it
# gives each its flags, and a build without the window has no window files); the Qt
# code that the build generates is not ours and is left out.
#   TIDY_JOBS  how many clang-tidy processes run at once (default: the cores)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
commands="$build/compile_commands.json"
[ -f "$commands" ] || { echo "no $commands: build first" >&2; exit 2; }
root=$(pwd)
mapfile -t files < <(git ls-files 'engine/*.cpp' 'app/*.cpp' 'window/*.cpp' 'tests/*.cpp' \
  'bench/*.cpp' 'fuzz/*.cpp' | while read -r file; do
  if grep -qF "\"file\": \"$root/$file\"" "$commands"; then echo "$file"; fi
done)
[ ${#files[@]} -gt 0 ] || { echo "no source of ours in $commands" >&2; exit 2; }
# Findings fail the run through xargs; the counts of warnings clang-tidy kept to itself
# (those in system headers) are only noise.
printf '%s\n' "${files[@]}" |
  xargs -P"${TIDY_JOBS:-$(nproc)}" -n2 clang-tidy -p "$build" --quiet 2>&1 |
  { grep -v '^[0-9]* warnings\? generated\.$' || true; }
echo "clang-tidy: ${#files[@]} files, no finding"
