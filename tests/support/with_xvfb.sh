#!/usr/bin/env bash
# Runs a command on an X server of its own:
#   with_xvfb.sh WIDTHxHEIGHTxDEPTH COMMAND [ARG]...
# Xvfb picks a free display number itself (-displayfd), so tests started at
# the same moment never pick the same number, share a server, or have it
# shut under them, as `xvfb-run -a` lets them do. The command's exit status
# is this script's.
set -uo pipefail
screen=$1
shift

dir=$(mktemp -d)
xvfb=
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

# Servers in different network namespaces can end up with one display
# number (each sees only its own abstract socket) and then trip over each
# other's compiled keymap file ("Failed to activate virtual core keyboard").
# An Xvfb that exits while starting is therefore started again, and none
# resets when its last client leaves (-noreset): a reset compiles the keymap
# again, and a test program's next connection would meet a server that is
# gone or never answers.
start_xvfb() {
  : >"$dir/display"
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/log" &
  xvfb=$!
  # Xvfb writes the number once it accepts connections.
  for _ in $(seq 300); do
    [ -s "$dir/display" ] && return 0
    if ! kill -0 "$xvfb" 2>/dev/null; then
      wait "$xvfb" 2>/dev/null
      xvfb=
      return 1
    fi
    sleep 0.1
  done
  echo "with_xvfb: Xvfb gave no display number within 30 s" >&2
  exit 1
}
for attempt in 1 2 3 4 5; do
  start_xvfb && break
  if [ "$attempt" = 5 ]; then
    echo "with_xvfb: Xvfb did not start: $(tail -n 1 "$dir/log")" >&2
    exit 1
  fi
  sleep "0.$((RANDOM % 9 + 1))"
done
DISPLAY=:$(head -n 1 "$dir/display") "$@"
