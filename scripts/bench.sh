#!/usr/bin/env bash
# Builds the benchmarks (optimised, in build-bench/) and runs each of them;
# other arguments go to every benchmark. With --build-only it only builds them
# (CI does, so that a benchmark that no longer builds cannot land).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
build_only=false
if [ "${1:-}" = "--build-only" ]; then
  build_only=true
  shift
fi
zk_install_missing
zk_configure build-bench -DCMAKE_BUILD_TYPE=Release
cmake --build "$ZK_ROOT/build-bench" -j "$(zk_jobs)" --target zk_bench_all
$build_only && exit 0
for b in "$ZK_ROOT"/build-bench/bin/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
