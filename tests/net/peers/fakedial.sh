#!/bin/sh
# Fake dial-up commands for the tests: fakedial.sh <record-folder> <action> [args...]
#   dial <entry> <user> <phone>: records its arguments, environment and standard input; entry
#       "busy" fails with an error line and exit 7, "slow" waits a second first.
#   hangup: records "hangup".  list <count>: prints that many entry names.
dir="$1"; action="$2"; shift 2
case "$action" in
dial)
  printf '%s\n' "$@" > "$dir/args"
  env > "$dir/env"
  cat > "$dir/stdin"
  [ "$1" = "slow" ] && sleep 1
  if [ "$1" = "busy" ]; then
    echo "dialling $1" 
    echo "error: the line is busy" >&2
    exit 7
  fi
  exit 0 ;;
hangup)
  echo hangup >> "$dir/hangups" ;;
list)
  i=1
  while [ "$i" -le "$1" ]; do echo "Entry $i"; i=$((i + 1)); done ;;
esac
