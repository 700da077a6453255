#!/usr/bin/env bash
# Runs every libFuzzer harness of the fuzz build (cmake --preset fuzz) for a bounded time, each
# on a copy of its committed seed corpus (fuzz/corpus/<harness>/), and says how many inputs
# each executed. Exits non-zero on a finding: the input that failed is kept in
# build-fuzz/run/<harness>-crash-*, the log in build-fuzz/run/<harness>.log. A finding becomes
# a regression test in tests/ and its input a seed in fuzz/corpus/<harness>/.
#
# Usage: fuzz/run.sh [SECONDS_PER_HARNESS]    (default: $FUZZ_SECONDS, else 60)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-${FUZZ_SECONDS:-60}}"
bin=build-fuzz/bin
work=build-fuzz/run
harnesses=(lines store status_fields scan paths)

rm -rf "$work"
mkdir -p "$work/tmp"
status=0
for harness in "${harnesses[@]}"; do
  fuzzer="$bin/${harness}_fuzzer"
  if [[ ! -x "$fuzzer" ]]; then
    echo "fuzz: $fuzzer is missing: build it with 'cmake --preset fuzz && cmake --build --preset fuzz'" >&2
    exit 2
  fi
  corpus="$work/corpus/$harness"
  mkdir -p "$corpus"
  cp fuzz/corpus/"$harness"/* "$corpus"/
  log="$work/$harness.log"
  args=(
    -max_total_time="$seconds"
    -timeout=30           # an input that runs longer is a finding (a hang)
    -rss_limit_mb=4096
    -print_final_stats=1
    -artifact_prefix="$work/$harness-"
  )
  # The store's inputs are whole databanks with operations: allow larger ones.
  [[ "$harness" == store ]] && args+=(-max_len=16384)
  # Each harness gets a scratch folder of its own under $work/tmp (where /dev/shm is missing).
  if TMPDIR="$PWD/$work/tmp" "$fuzzer" "${args[@]}" "$corpus" >"$log" 2>&1; then
    runs=$(awk '/stat::number_of_executed_units/ {print $2}' "$log")
    echo "fuzz: $harness: ${runs:-?} executions in ${seconds} s, no finding"
  else
    echo "fuzz: $harness: FINDING (log: $log)" >&2
    grep -a -m1 -A3 -E 'qel fuzz check failed|ERROR: (libFuzzer|AddressSanitizer|LeakSanitizer)|runtime error' "$log" >&2 || tail -n 30 "$log" >&2
    ls "$work/$harness"-* >&2 2>/dev/null || true
    status=1
  fi
done
exit "$status"
