#!/usr/bin/env bash
# Installs what is missing, builds the program with its plug-ins, writes demo content on the
# first run (when no master schedule is set) and starts kym. Without an X display it runs kym
# on a virtual X screen (Xvfb).
#
#   KYM_DATA_ROOT   the data folder (default: <build folder>/kym-data)
#   KYM_BUILD_DIR   the build folder (default: build)
#   KYM_SCREEN      the virtual screen size without a display (default: 1920x1080)
#   Arguments are passed to kym (for instance /DEBUG or /NOCLIP).
set -euo pipefail
# Every early stop says why: a command that fails ends the script through this trap.
trap 'status=$?; echo "run.sh: stopped: \"$BASH_COMMAND\" failed (status $status)" >&2; exit $status' ERR
cd "$(dirname "$0")"

./scripts/install-deps.sh

. ./scripts/compilers.sh
build=${KYM_BUILD_DIR:-build}
# A build folder given relative is taken from the checkout (where this script runs).
case $build in /*) ;; *) build=$PWD/$build ;; esac
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${KYM_CMAKE_ARGS:-} >/dev/null
# The whole program: kym, its tools and viewer, the weather-station and overlay plug-ins (kym
# finds them in <build>/plugins by itself) and the spelling dictionary.
cmake --build "$build" -j "$(nproc)" --target kym_program

export KYM_DATA_ROOT=${KYM_DATA_ROOT:-$build/kym-data}
mkdir -p "$KYM_DATA_ROOT"

# The size of the X screen as xdpyinfo gives it ("1920x1080"). Its whole output is read
# first: a reader that leaves early would end xdpyinfo with SIGPIPE.
x_screen_size() {
  local info pattern='dimensions:[[:space:]]+([0-9]+x[0-9]+)'
  info=$(xdpyinfo 2>/dev/null) || return 1
  [[ $info =~ $pattern ]] || return 1
  echo "${BASH_REMATCH[1]}"
}

screen=${KYM_SCREEN:-1920x1080}
headless=0
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  headless=1
elif [ -n "${DISPLAY:-}" ]; then
  if ! command -v xdpyinfo >/dev/null 2>&1; then
    echo "run.sh: xdpyinfo is not installed (package x11-utils); taking the screen as ${screen}"
  elif size=$(x_screen_size); then
    screen=$size
  else
    echo "run.sh: could not read the screen size of display $DISPLAY with xdpyinfo; taking it as ${screen}"
  fi
fi

# The master schedule is the settings' "MasterSchedule" (kept in the data root's HKLM.reg),
# by default .\Schedule.scd. Demo content is written only while neither is there.
registry=${KYM_REGISTRY_DIR:-$KYM_DATA_ROOT}/HKLM.reg
if [ ! -e "$KYM_DATA_ROOT/Schedule.scd" ] && ! grep -qi '"MasterSchedule"=' "$registry" 2>/dev/null; then
  echo "run.sh: no master schedule yet; writing demo content into $KYM_DATA_ROOT"
  "$build/tools/make_demo_content" "$KYM_DATA_ROOT" --size "$screen"
fi

if [ "$headless" -eq 1 ]; then
  echo "run.sh: no X display; running kym on a virtual ${screen} screen (nothing is shown)"
  exec ./scripts/on-virtual-screen.sh -s "-screen 0 ${screen}x24" "$build/display/kym" "$@"
fi
echo "run.sh: starting kym on display ${DISPLAY:-$WAYLAND_DISPLAY} with the data folder $KYM_DATA_ROOT"
exec "$build/display/kym" "$@"
