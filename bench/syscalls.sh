#!/usr/bin/env bash
# Counts the program's system calls per file of a scan, with strace (Debian package strace):
# exact where times are noisy.
#
#   bench/syscalls.sh [PROGRAM] [N]
#
# PROGRAM defaults to build/project-manager/qel-project-manager, N (the files of the scanned
# folder) to 1000. On a scratch drive C (QEL_DRIVE_C) holding the program in C:\Apps\PM and a
# STATUS naming one application "Bench" whose folder C:\Apps\Bench holds N empty files (as
# qel-bench-scan lays it out), the program runs headless under `strace -f -c` until it reports
# the end of its scan, twice: the first scan (every file recorded) and the rescan (nothing
# new). The same runs on a drive whose folder holds no file give what a scan costs whatever
# its files (the start-up, Qt, the application's own entries); the difference, divided by N,
# is the cost of one file:
#
#   RESULT calls-first/N X        system calls per recorded file, first scan
#   RESULT stats-first/N X        of them stat-class (newfstatat, fstat, statx, fstatfs ...)
#   RESULT calls-rescan/N X       system calls per listed file, rescan
#   RESULT stats-rescan/N X       of them stat-class
#   RESULT raw-calls-first/N X    all calls of the first scan's process / N (start-up included)
#   RESULT raw-calls-rescan/N X   the same for the rescan
#
# followed by the first scan's calls by name (per recorded file).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
program="${1:-$here/../build/project-manager/qel-project-manager}"
n="${2:-1000}"
if [[ ! -x "$program" ]]; then
  echo "syscalls.sh: $program is missing; build the default preset first" >&2
  exit 2
fi
if ! command -v strace > /dev/null; then
  echo "syscalls.sh: strace is missing (Debian package strace)" >&2
  exit 2
fi

work="$(mktemp -d)"
running=""
cleanup() {
  if [[ -n "$running" ]]; then kill -KILL "$running" 2> /dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# drive NAME FILES: a scratch drive C at $work/NAME with FILES empty files to scan.
drive() {
  local c="$work/$1/c"
  mkdir -p "$c/Apps/PM" "$c/Apps/Bench" "$work/$1/runtime"
  chmod 700 "$work/$1/runtime"
  printf 'Temporary path=C:\\Apps\\PM\r\n' > "$c/FileLoc"
  printf 'Local ID=7\r\nBench running=No\r\nBench path=C:\\Apps\\Bench\\Bench.EXE\r\nBench ID=Bench application v1\r\nBench Author=The bench\r\n' > "$c/Apps/PM/STATUS"
  ln "$program" "$c/Apps/PM/qel-project-manager" 2> /dev/null || cp "$program" "$c/Apps/PM/qel-project-manager"
  if (($2 > 0)); then (cd "$c/Apps/Bench" && seq -f "Document %06g.txt" 1 "$2" | tr '\n' '\0' | xargs -0 touch); fi
}

# counted NAME RUN: runs the program of drive NAME under strace until it reports its scan,
# closes it, and leaves strace's table in $work/NAME.RUN.
counted() {
  local root="$work/$1" table="$work/$1.$2" err="$work/$1.$2.err"
  env -u DISPLAY -u WAYLAND_DISPLAY -u QEL -u TEMP -u TMP -u QT_QPA_PLATFORM -u QEL_WINDOW_STYLE \
    QEL_DRIVE_C="$root/c" XDG_RUNTIME_DIR="$root/runtime" QEL_LOG=timing \
    strace -f -c -o "$table" "$root/c/Apps/PM/qel-project-manager" 2> "$err" &
  running=$!
  local i
  for ((i = 0; i < 3000; i++)); do
    if grep -q 'timing: scan \[' "$err" 2> /dev/null; then break; fi
    sleep 0.1
  done
  if ! grep -q 'timing: scan \[' "$err"; then
    echo "syscalls.sh: the program reported no scan; its output:" >&2
    cat "$err" >&2
    exit 1
  fi
  # The program is strace's child: it is sent the close request.
  local child
  child="$(pgrep -P "$running" || true)"
  if [[ -n "$child" ]]; then kill -TERM $child; fi
  wait "$running" || true
  running=""
}

# total TABLE [stat]: the calls of strace's table (stat-class ones only with "stat").
total() {
  awk -v only="${2:-}" '
    $NF == "total" || $1 ~ /^-/ || $1 == "%" { next }
    { calls = ($4 ~ /^[0-9]+$/) ? $4 : $3; if (only == "" || $NF ~ /stat/) s += calls }
    END { print s + 0 }' "$1"
}

drive files "$n"
drive empty 0
for name in files empty; do
  counted "$name" first
  counted "$name" rescan
done

per_file() { awk -v a="$1" -v b="$2" -v n="$n" 'BEGIN { printf "%.2f", (a - b) / n }'; }
for run in first rescan; do
  echo "RESULT calls-$run/$n $(per_file "$(total "$work/files.$run")" "$(total "$work/empty.$run")")"
  echo "RESULT stats-$run/$n $(per_file "$(total "$work/files.$run" stat)" "$(total "$work/empty.$run" stat)")"
done
for run in first rescan; do
  echo "RESULT raw-calls-$run/$n $(per_file "$(total "$work/files.$run")" 0)"
done
# by_name RUN: the calls of RUN per file by name (the scan of N files less the scan of none).
by_name() {
  awk -v n="$n" '
    FNR == 1 { file++ }
    $NF == "total" || $1 ~ /^-/ || $1 == "%" { next }
    { calls = ($4 ~ /^[0-9]+$/) ? $4 : $3; if (file == 1) a[$NF] += calls; else b[$NF] += calls }
    END { for (k in a) { d = (a[k] - b[k]) / n; if (d >= 0.005 || d <= -0.005) printf "  %-16s %6.2f\n", k, d } }' \
    "$work/files.$1" "$work/empty.$1" | sort -k2 -n -r
}
echo
echo "First scan, calls per recorded file by name:"
by_name first
echo "Rescan, calls per listed file by name:"
by_name rescan
