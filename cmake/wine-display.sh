#!/bin/sh
# The virtual display (Xvfb) of the Windows build's tests: Wine shows a program's windows on an
# X display, and the window tests read them back there.
#
#   wine-display.sh run STATE_DIR PROGRAM [ARGUMENTS...]   runs PROGRAM with DISPLAY set to the
#                                                          build's display, started if need be
#   wine-display.sh stop STATE_DIR SERVER                  ends the display (and Wine's server
#                                                          SERVER of the prefix, whose programs
#                                                          were shown on it)
#
# One display serves every program of the build's Wine prefix: Wine's own system processes
# stay connected to the display they started with, so a new display (after a stop) first ends
# the prefix's server. STATE_DIR holds the display's number and its process id; one caller at a
# time (flock) starts it. Without Xvfb the program runs without a display.
set -eu
action=$1
state=$2
shift 2
mkdir -p "$state"

running() {
  [ -s "$state/pid" ] && [ -s "$state/number" ] && kill -0 "$(cat "$state/pid")" 2>/dev/null
}

case "$action" in
  run)
    (
      flock 9
      if ! running && command -v Xvfb >/dev/null 2>&1; then
        # Wine's server of this prefix (if any) was shown elsewhere: it starts again with ours.
        if [ -n "${QEL_WINE_SERVER:-}" ]; then "$QEL_WINE_SERVER" -k 9>&- >/dev/null 2>&1 || true; fi
        rm -f "$state/number" "$state/pid"
        setsid Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp 5>"$state/number" \
          </dev/null >/dev/null 2>&1 9>&- &
        echo $! >"$state/pid"
        for _ in $(seq 100); do
          [ -s "$state/number" ] && break
          sleep 0.1
        done
      fi
    ) 9>"$state/lock"
    if running; then
      DISPLAY=:$(head -n1 "$state/number")
      export DISPLAY
    else
      unset DISPLAY
    fi
    exec "$@"
    ;;
  stop)
    server=$1
    (
      flock 9
      if running; then
        "$server" -k 9>&- >/dev/null 2>&1 || true
        kill "$(cat "$state/pid")" 2>/dev/null || true
      fi
      rm -f "$state/number" "$state/pid"
    ) 9>"$state/lock"
    ;;
  *)
    echo "usage: $0 run STATE_DIR PROGRAM... | stop STATE_DIR SERVER" >&2
    exit 2
    ;;
esac
