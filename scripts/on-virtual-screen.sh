#!/usr/bin/env bash
# Runs a command on a virtual X screen (Xvfb) of its own and ends the screen with it.
#
#   on-virtual-screen.sh [-s "server arguments"] command [arguments...]
#
# Unlike xvfb-run -a, which looks for a free display number and then starts its server there,
# this lets Xvfb pick the number itself (-displayfd): two of these started at once never meet
# on one number, and a command never runs on a screen another one started. The screen takes
# only this command's clients (a cookie of its own, no TCP). The command's status is returned;
# a hang-up, interrupt or termination ends the command and the screen.
set -euo pipefail

server_args="-screen 0 1280x1024x24"
if [ "${1:-}" = "-s" ]; then
  server_args=$2
  shift 2
fi
if [ $# -eq 0 ]; then
  echo "usage: on-virtual-screen.sh [-s \"server arguments\"] command [arguments...]" >&2
  exit 2
fi
for tool in Xvfb xauth; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "on-virtual-screen.sh: $tool is not installed (scripts/install-deps.sh installs it)" >&2
    exit 2
  fi
done

dir=$(mktemp -d "${TMPDIR:-/tmp}/kym-screen-XXXXXX")
server=
command_pid=
cleanup() {
  if [ -n "$command_pid" ]; then
    kill "$command_pid" 2>/dev/null || true
    wait "$command_pid" 2>/dev/null || true
  fi
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# The server reads every cookie of its file whatever display it names; the clients' file names
# the display once it is known.
: >"$dir/server"
: >"$dir/client"
cookie=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')
xauth -q -f "$dir/server" add :0 . "$cookie"
mkfifo "$dir/number"
# shellcheck disable=SC2086 # the server arguments are words of their own
Xvfb -displayfd 3 -auth "$dir/server" -nolisten tcp $server_args 3>"$dir/number" \
  >"$dir/server.log" 2>&1 &
server=$!
# Xvfb writes its number when it takes connections; if it fails first, the pipe ends empty.
number=
read -r number <"$dir/number" || true
if [ -z "$number" ]; then
  echo "on-virtual-screen.sh: Xvfb did not start:" >&2
  cat "$dir/server.log" >&2
  exit 1
fi
xauth -q -f "$dir/client" add ":$number" . "$cookie"

# In the background, so that a signal to this script ends the command and the screen at once.
DISPLAY=":$number" XAUTHORITY="$dir/client" "$@" <&0 &
command_pid=$!
status=0
wait "$command_pid" || status=$?
command_pid=
exit "$status"
