#!/usr/bin/env bash
# Shared by the build, test, run and bench scripts: the project's root, and
# installing whichever Debian packages are missing (only those).
set -euo pipefail
ZK_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ZK_PACKAGES=(cmake ninja-build g++ clang libclang-rt-14-dev pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev libsdl2-dev libboost-dev zlib1g-dev
  liblua5.2-dev libluabind-dev libpng-dev)

zk_install_missing() {
  local missing=()
  local p
  for p in "${ZK_PACKAGES[@]}" "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

zk_jobs() { nproc 2>/dev/null || echo 4; }

# zk_configure BUILD_DIR [cmake args...]
zk_configure() {
  local dir="$1"; shift
  local werror=OFF
  [ "${CI:-}" = "true" ] && werror=ON
  cmake -S "$ZK_ROOT" -B "$ZK_ROOT/$dir" -G Ninja -DZK_WERROR="$werror" "$@" >/dev/null
}
