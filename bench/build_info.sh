# Sourced by the benchmark scripts from the top of the checkout: the build they measure,
# made and named the same way in each.

# The commit measured, and whether the work tree differs from it.
this_build() {
  echo "$(git log -1 --format='%h %s')$(git diff --quiet HEAD -- . || echo ' (with uncommitted changes)')"
}

# The command-line tool alone, in Release, under build-bench.
build_bench_cli() {
  scripts/build.sh build-bench -DCMAKE_BUILD_TYPE=Release -DMOHENG_BUILD_WINDOW=OFF -DMOHENG_BUILD_TESTS=OFF
}
