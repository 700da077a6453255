#!/usr/bin/env bash
# Takes docs/window-windows.png: the Windows program's window under Wine (in a Wine desktop, which
# draws the window's frame as Windows does) on a virtual X display (Xvfb), after it has scanned
# the small staged family of scripts/screenshot.sh (Redodo with a few files of its own,
# registered in STATUS in the user's own temporary folder C:\Temp). It runs in a Wine prefix of
# its own, made for it and removed afterwards.
#
#   scripts/screenshot-windows.sh [PROGRAM]   (default: build-windows/bin/qel-project-manager.exe)
set -euo pipefail
cd "$(dirname "$0")/.."

program=$(realpath "${1:-build-windows/bin/qel-project-manager.exe}")
out=$(realpath -m docs/window-windows.png)
mkdir -p "$(dirname "$out")"

scratch=$(mktemp -d)
trap 'WINEPREFIX="$scratch/prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$scratch"' EXIT
c="$scratch/c"
mkdir -p "$c/Apps/PM" "$c/Apps/Redodo" "$c/Temp"
cp "$program" "$c/Apps/PM/qel-project-manager.exe"
for f in Redodo.EXE Redodo.INI Manual.TXT Readme.TXT Changes.TXT; do echo demo >"$c/Apps/Redodo/$f"; done
printf '%s\r\n' 'Local ID=7' 'Project running=Yes' 'Redodo running=No' \
  'Redodo path=C:\Apps\Redodo\Redodo.EXE' 'Redodo ID=Redodo v100' >"$c/Temp/STATUS"
# Wine gives its programs a TEMP of the prefix: the root databank names the family's C:\Temp.
printf '%s\r\n' 'Temporary path=C:\Temp' >"$c/FileLoc"

# Drive C: of the family is the scratch folder, as Wine names it (drive Z: is the host's root).
export QEL_DRIVE_C="Z:${c//\//\\}" SCRATCH="$scratch" OUT="$out"
export WINEPREFIX="$scratch/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset QEL TEMP TMP QEL_LOG QEL_WINDOW_STYLE

xvfb-run -a -s "-screen 0 400x300x24" bash -c '
  set -euo pipefail
  wine=/usr/lib/wine/wine64
  $wine wineboot --init >/dev/null 2>&1
  $wine explorer "/desktop=QEL,400x300" "$QEL_DRIVE_C\\Apps\\PM\\qel-project-manager.exe" \
    >"$SCRATCH/output" 2>&1 &
  desktop=$!
  # The scan is over when the record databank of Redodo holds its full name.
  for _ in $(seq 600); do
    grep -q "Full name=Redodo v100" "$SCRATCH/c/Apps/PM/Redodo" 2>/dev/null && break
    sleep 0.1
  done
  grep -q "Full name=Redodo v100" "$SCRATCH/c/Apps/PM/Redodo" ||
    { echo "screenshot-windows: the scan did not end" >&2; cat "$SCRATCH/output" >&2; exit 1; }
  sleep 2
  import -window root "$OUT"
  # taskkill without /F asks the window to close (WM_CLOSE).
  $wine taskkill /im qel-project-manager.exe >/dev/null 2>&1 || true
  for _ in $(seq 100); do
    grep -q "Project running=No" "$SCRATCH/c/Temp/STATUS" 2>/dev/null && break
    sleep 0.1
  done
  kill $desktop 2>/dev/null || true
'
echo "screenshot-windows: wrote $out"
