#!/usr/bin/env bash
# Runs the benchmarks of the store and of the scan and prints the ratios against the targets.
#
#   bench/run.sh [--check]
#
# Expects the default preset's build (make build, or cmake --preset default && cmake --build
# --preset default). Environment:
#   BUILD_DIR  the build folder (default: build)
#   PROGRAM    the program to scan with (default: BUILD_DIR/project-manager/qel-project-manager)
#   SIZES      the folder sizes of the scan (default: 1000,4000,10000,16000)
#   RUNS       runs of each scan figure, the median is taken (default: 5)
#   REPS       repetitions of each store benchmark, the median is taken (default: 5)
#   FILTER     a Google Benchmark filter for the store benchmarks (default: all)
#   CALLS_FILES the folder size of the system-call count (default: 10000; 0 skips the count)
# With --check the exit status is 1 when a target is missed.
#
# The raw figures land in BUILD_DIR/bench-results/ (store.csv, scan.txt, calls.txt).
set -euo pipefail

check=0
if [[ "${1:-}" == "--check" ]]; then check=1; fi

here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
build="${BUILD_DIR:-$root/build}"
program="${PROGRAM:-$build/project-manager/qel-project-manager}"
sizes="${SIZES:-1000,4000,10000,16000}"
runs="${RUNS:-5}"
reps="${REPS:-5}"
filter="${FILTER:-.}"
calls_files="${CALLS_FILES:-10000}"
results="$build/bench-results"
mkdir -p "$results"

for tool in qel-bench-store qel-bench-scan qel-bench-baseline; do
  if [[ ! -x "$build/bench/$tool" ]]; then
    echo "run.sh: $build/bench/$tool is missing; build the default preset first (make build)" >&2
    exit 2
  fi
done
if [[ ! -x "$program" ]]; then
  echo "run.sh: $program is missing; build the default preset first (make build)" >&2
  exit 2
fi

echo "== Machine"
echo "$(nproc) CPUs: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo "Load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Commit: $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)"
echo

echo "== Store operations (Google Benchmark, median of $reps)"
"$build/bench/qel-bench-store" --benchmark_filter="$filter" \
  --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
  --benchmark_out="$results/store.csv" --benchmark_out_format=csv 2>&1 |
  grep -E '^(Benchmark|-+$|[A-Za-z]+/[0-9]+(/iterations:[0-9]+)?(_median)? )' || true
echo

echo "== The scan, whole process, headless (median of $runs runs, ms)"
"$build/bench/qel-bench-scan" --program "$program" --baseline "$build/bench/qel-bench-baseline" \
  --sizes "$sizes" --runs "$runs" | tee "$results/scan.txt"
echo

if ((calls_files > 0)); then
  echo "== System calls per file of a scan of $calls_files files (strace -f -c, exact)"
  "$here/syscalls.sh" "$program" "$calls_files" | tee "$results/calls.txt"
  echo
else
  : > "$results/calls.txt"
fi

# The median CPU time of a store benchmark, in ns (CPU time, user and system: the machine's
# other work does not count in it, as it would in the real time).
store_ns() {
  awk -F, -v name="\"$1_median\"" -v single="\"$1\"" '
    $1 == name || $1 == single {
      t = $4; unit = $5; gsub(/"/, "", unit)
      if (unit == "us") t *= 1000; else if (unit == "ms") t *= 1000000; else if (unit == "s") t *= 1e9
      print t; exit
    }' "$results/store.csv"
}
scan_ms() { awk -v name="$1" '$1 == "RESULT" && $2 == name { print $3; exit }' "$results/scan.txt"; }
calls() { awk -v name="$1" '$1 == "RESULT" && $2 == name { print $3; exit }' "$results/calls.txt"; }

missed=0
# target NAME NUMERATOR DENOMINATOR LIMIT [DECIMALS]: the ratio against its limit; with
# DECIMALS, the ratio is compared rounded to that many decimals (as the target is given).
target() {
  local name="$1" num="$2" den="$3" limit="$4" decimals="${5:-}"
  if [[ -z "$num" || -z "$den" ]]; then
    printf '  %-58s %s\n' "$name" "not measured"
    return
  fi
  awk -v name="$name" -v n="$num" -v d="$den" -v limit="$limit" -v decimals="$decimals" 'BEGIN {
    r = n / d
    c = (decimals == "") ? r : sprintf("%." decimals "f", r) + 0
    printf "  %-58s %7.2f  (target <= %s)  %s\n", name, r, limit, (c <= limit ? "met" : "MISSED")
    exit (c <= limit ? 0 : 1)
  }' || missed=1
}

echo "== Targets"
target "first scan of 10,000 files / baseline" "$(scan_ms first/10000)" "$(scan_ms base-first/10000)" 2.2
target "rescan of 10,000 files / baseline listing + one read" \
  "$(scan_ms rescan/10000)" "$(scan_ms base-rescan/10000)" 1.3
target "first scan: 16,000 files / 4,000 files" "$(scan_ms first/16000)" "$(scan_ms first/4000)" 4.3
target "rescan: 16,000 files / 4,000 files (linear: 4)" \
  "$(scan_ms rescan/16000)" "$(scan_ms rescan/4000)" 4.5
target "system calls per recorded file, first scan" "$(calls calls-first/$calls_files)" 1 12 1
target "  of them stat-class" "$(calls stats-first/$calls_files)" 1 6 1
target "system calls per listed file, rescan" "$(calls calls-rescan/$calls_files)" 1 3 1
target "cached query / stat() alone (1,000 entries)" "$(store_ns QueryCached/1000)" \
  "$(store_ns Stat/1000)" 1.2
target "cached query / stat() alone (10,000 entries)" "$(store_ns QueryCached/10000)" \
  "$(store_ns Stat/10000)" 1.2
target "peak memory of a first scan of 16,000 files [MB]" "$(scan_ms peak-first/16000)" 1 40
printf '  %-58s %7s ms inside the process, %s ms from the fork\n' \
  "start-up until the window is shown (empty family)" \
  "$(scan_ms startup-shown-inside)" "$(scan_ms startup-shown-wall)"

if ((check && missed)); then exit 1; fi
exit 0
