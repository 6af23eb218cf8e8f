#!/usr/bin/env bash
# Builds the engine, generates the sample data and runs zelk on it.
# With no arguments the engine runs its main job on the sample data and exits by itself.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
zk_install_missing
zk_configure build
cmake --build "$ZK_ROOT/build" -j "$(zk_jobs)"
exec "$ZK_ROOT/build/bin/zelk" -fsltx "$ZK_ROOT/build/gamedata/fs.ltx" "$@"
