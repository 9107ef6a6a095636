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

Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$dir/display" 2>"$dir/log" &
xvfb=$!
# Xvfb writes the number once it accepts connections.
for _ in $(seq 300); do
  [ -s "$dir/display" ] && break
  if ! kill -0 "$xvfb" 2>/dev/null; then
    echo "with_xvfb: Xvfb did not start: $(tail -n 1 "$dir/log")" >&2
    exit 1
  fi
  sleep 0.1
done
if ! [ -s "$dir/display" ]; then
  echo "with_xvfb: Xvfb gave no display number within 30 s" >&2
  exit 1
fi
DISPLAY=:$(head -n 1 "$dir/display") "$@"
