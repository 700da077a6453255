#!/bin/sh
# The emulator of the Windows build: runs a Windows program under Wine, in the prefix that
# WINEPREFIX names (the build's own).
#
#   wine-run.sh LOADER SERVER PROGRAM [ARGUMENTS...]
#
# Wine's server and its system processes start with the first program of a prefix and inherit
# that program's standard streams; CTest would then wait for those streams to close as long as
# Wine runs. So the server is started first, detached from our streams and kept for a minute
# after its last program, with the system processes it starts; one at a time (flock), so that
# programs started together find the same server.
set -eu
loader=$1
server=$2
shift 2
(
  flock 9
  # (The lock's descriptor is not handed on: the server would hold the lock as long as it runs.)
  if "$server" -p60 </dev/null >/dev/null 2>&1 9>&-; then
    # A new server: its system processes start with this program, away from our streams.
    "$loader" cmd.exe /c exit </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"$WINEPREFIX/.qel-session.lock"
exec "$loader" "$@"
