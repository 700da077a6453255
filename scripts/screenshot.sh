#!/usr/bin/env bash
# Takes docs/window.png: the program's window on a virtual X display (Xvfb, with twm for the
# title bar), after it has scanned a small staged family on a scratch drive C (Redodo with a
# few files of its own, registered in STATUS in the user's own temporary folder C:\Temp).
#
#   scripts/screenshot.sh [PROGRAM]     (default: build/bin/qel-project-manager)
set -euo pipefail
cd "$(dirname "$0")/.."

program=$(realpath "${1:-build/bin/qel-project-manager}")
out=$(realpath -m docs/window.png)
mkdir -p "$(dirname "$out")"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
c="$scratch/c"
mkdir -p "$c/Apps/PM" "$c/Apps/Redodo"
mkdir -m 700 "$c/Temp"
cp "$program" "$c/Apps/PM/qel-project-manager"
for f in Redodo.EXE Redodo.INI Manual.TXT Readme.TXT Changes.TXT; do echo demo >"$c/Apps/Redodo/$f"; done
printf '%s\r\n' 'Local ID=7' 'Project running=Yes' 'Redodo running=No' \
  'Redodo path=C:\Apps\Redodo\Redodo.EXE' 'Redodo ID=Redodo v100' >"$c/Temp/STATUS"
printf '%s\n' 'RandomPlacement' 'NoGrabServer' >"$scratch/twmrc"

mkdir -m 700 "$scratch/runtime"
export QEL_DRIVE_C="$c" SCRATCH="$scratch" OUT="$out" XDG_RUNTIME_DIR="$scratch/runtime"
unset QEL TEMP TMP QEL_LOG QEL_WINDOW_STYLE QT_QPA_PLATFORM WAYLAND_DISPLAY

xvfb-run -a -s "-screen 0 480x320x24" bash -c '
  set -euo pipefail
  twm -f "$SCRATCH/twmrc" >/dev/null 2>&1 &
  wm=$!
  "$QEL_DRIVE_C/Apps/PM/qel-project-manager" &
  pm=$!
  trap "kill -TERM $pm $wm 2>/dev/null || true" EXIT
  # The scan is over when the record databank of Redodo holds its full name.
  for _ in $(seq 300); do
    grep -q "Full name=Redodo v100" "$QEL_DRIVE_C/Apps/PM/Redodo" 2>/dev/null && break
    sleep 0.1
  done
  id=""
  for _ in $(seq 100); do
    id=$(xwininfo -root -tree | awk "/\"QEL Project Manager v100\"/ {print \$1; exit}")
    [ -n "$id" ] && break
    sleep 0.1
  done
  [ -n "$id" ] || { echo "screenshot: the window did not appear" >&2; exit 1; }
  sleep 1
  import -frame -window "$id" "$OUT"
  kill -TERM $pm
  wait $pm
'
echo "screenshot: wrote $out"
