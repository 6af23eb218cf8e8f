#!/usr/bin/env bash
# Builds the engine, generates the sample data and runs zelk on it.
# With no arguments the engine runs its main job on the sample data and exits
# by itself: it starts the sample level the way a player would ("-start" on
# the command line), lets it run for a few seconds and ends the game with
# Alt+F4, played from the sample data's input script, with the log on the
# terminal. Other arguments are added to that job's command line, before
# "-start" (whose console line runs to the end of the command line); the
# sample level, the input script and the terminal log stay. With --window it opens
# the engine's window on the sample level and runs until the player quits
# (console "quit", or Alt+F4); arguments after --window are added likewise.
# The sample run also keeps three screenshots of the Direct3D stand-in's back
# buffer in build/screenshots/: present_0001.png, the loading screen as the
# level opens, present_0020.png, a frame of the running level with its sample
# models, and present_last.png, the last frame, where the disconnect of
# Alt+F4 shows the console (ZK_D3D_SCREENSHOTS, when set, chooses instead).
# The stand-in places the models' fixed-function draws by their transforms
# (ZK_D3D_TRANSFORM=1 unless set otherwise), so that they show.
# A second start while an instance of this user runs ends at once, silently.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
zk_install_missing
zk_configure build
cmake --build "$ZK_ROOT/build" -j "$(zk_jobs)"
GAMEDATA="$ZK_ROOT/build/gamedata"
START=(-start "server(sample/single)" "client(localhost)")
if [ "${1:-}" = "--window" ]; then
  shift
  unset ZK_INPUT_SCRIPT
  export ZK_D3D_TRANSFORM="${ZK_D3D_TRANSFORM:-1}" # the models' draws reach the window
  export ZK_LOG_STDERR="${ZK_LOG_STDERR:-1}" # the log on the terminal too, typed commands' answers included
  exec "$ZK_ROOT/build/bin/zelk" -fsltx "$GAMEDATA/fs.ltx" "$@" "${START[@]}"
fi
export ZK_INPUT_SCRIPT="$GAMEDATA/sample_run.input"
export ZK_D3D_TRANSFORM="${ZK_D3D_TRANSFORM:-1}" # the models' draws reach the pixels
export ZK_LOG_STDERR="${ZK_LOG_STDERR:-1}" # each stage on the terminal too
SHOTS="$ZK_ROOT/build/screenshots"
if [ -z "${ZK_D3D_SCREENSHOTS:-}" ]; then
  mkdir -p "$SHOTS"
  rm -f "$SHOTS"/present_*.png # no picture of an earlier run is taken for this one's
  export ZK_D3D_SCREENSHOTS="$SHOTS:1,20,last"
fi
status=0
"$ZK_ROOT/build/bin/zelk" -fsltx "$GAMEDATA/fs.ltx" "$@" "${START[@]}" || status=$?
shots="${ZK_D3D_SCREENSHOTS%%:*}"
for shot in "$shots"/present_*.png; do
  [ -e "$shot" ] && echo "* screenshot: $shot" >&2
done
exit "$status"
