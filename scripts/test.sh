#!/usr/bin/env bash
# Builds and runs the tests: plain in build/, --sanitize in build-asan/
# (AddressSanitizer and UndefinedBehaviorSanitizer), --tsan in build-tsan/
# (ThreadSanitizer, the tests labelled threads). The plain run also builds the
# fuzz targets with clang's libFuzzer in build-fuzz/ and runs each briefly.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
mode=plain
for a in "$@"; do
  case "$a" in
    --sanitize) mode=asan ;;
    --tsan) mode=tsan ;;
    *) echo "usage: scripts/test.sh [--sanitize|--tsan]" >&2; exit 2 ;;
  esac
done
zk_install_missing
jobs="$(zk_jobs)"
case "$mode" in
  plain)
    zk_configure build
    cmake --build "$ZK_ROOT/build" -j "$jobs"
    (cd "$ZK_ROOT/build" && ctest --output-on-failure -j "$jobs")
    if command -v clang++ >/dev/null 2>&1; then
      zk_configure build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DZK_FUZZ=libfuzzer
      cmake --build "$ZK_ROOT/build-fuzz" -j "$jobs" --target zk_fuzz_all
      (cd "$ZK_ROOT/build-fuzz" && ctest --output-on-failure -j "$jobs" -L fuzz)
    fi
    ;;
  asan)
    zk_configure build-asan -DZK_SANITIZE=address
    cmake --build "$ZK_ROOT/build-asan" -j "$jobs"
    (cd "$ZK_ROOT/build-asan" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      ctest --output-on-failure -j "$jobs")
    ;;
  tsan)
    zk_configure build-tsan -DZK_SANITIZE=thread
    cmake --build "$ZK_ROOT/build-tsan" -j "$jobs"
    (cd "$ZK_ROOT/build-tsan" && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
      ctest --output-on-failure -j "$jobs" -L threads)
    ;;
esac
