#!/usr/bin/env bash
# Builds the engine into build/ (or build-asan/ with --sanitize, build-tsan/ with --tsan).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
mode=plain
for a in "$@"; do
  case "$a" in
    --sanitize) mode=asan ;;
    --tsan) mode=tsan ;;
    *) echo "usage: scripts/build.sh [--sanitize|--tsan]" >&2; exit 2 ;;
  esac
done
zk_install_missing
case "$mode" in
  plain) dir=build; zk_configure "$dir" ;;
  asan) dir=build-asan; zk_configure "$dir" -DZK_SANITIZE=address ;;
  tsan) dir=build-tsan; zk_configure "$dir" -DZK_SANITIZE=thread ;;
esac
cmake --build "$ZK_ROOT/$dir" -j "$(zk_jobs)"
