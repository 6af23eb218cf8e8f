#!/usr/bin/env bash
# Builds the benchmarks (optimised, in build-bench/) and runs each of them.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
zk_install_missing
zk_configure build-bench -DCMAKE_BUILD_TYPE=Release
cmake --build "$ZK_ROOT/build-bench" -j "$(zk_jobs)" --target zk_bench_all
for b in "$ZK_ROOT"/build-bench/bin/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
