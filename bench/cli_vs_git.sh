#!/usr/bin/env bash
# Whole-process timings of qel-databank against git config, side by side, with hyperfine:
#   get:  qel-databank get DATABANK KEY            vs  git config --file F --get section.KEY
#   set:  qel-databank set DATABANK KEY VALUE      vs  git config --file F section.KEY VALUE
# on a databank and a git config file of 1,000 entries each, looking up or changing the last
# entry (the worst case for the databank's scan, which stops at the key's line). Each set run
# changes an existing key to a new value of the same width; a --prepare step, not timed, puts
# the old value back before every run, so every timed run really writes.
#
# Usage: bench/cli_vs_git.sh [QEL_DATABANK_BINARY] [extra hyperfine options...]
#   (default binary: build/bin/qel-databank; build it with the default preset first)
# Results are printed, with a closing table of median, mean and minimum per command (the
# median is the figure to compare on a busy machine); the raw CSV and Markdown exports of
# hyperfine are left in bench/results/ (not committed).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
tool=$(realpath "${1:-$here/../build/bin/qel-databank}")
shift || true
command -v hyperfine >/dev/null || { echo "cli_vs_git: hyperfine is missing (apt-get install hyperfine)" >&2; exit 1; }
command -v git >/dev/null || { echo "cli_vs_git: git is missing" >&2; exit 1; }
[ -x "$tool" ] || { echo "cli_vs_git: no qel-databank at $tool" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/qel-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# A private drive C: holding the program folder, so the run touches nothing of the user's.
mkdir -p "$work/c/Prog"
export QEL_DRIVE_C="$work/c"
export QEL_PROGRAM_DIR='C:\Prog'
unset QEL TEMP TMP QEL_LOG

entries=1000
key="key$entries"
awk -v n="$entries" 'BEGIN { for (i = 1; i <= n; i++) printf "key%d=value number %d\r\n", i, i }' \
  > "$work/c/Prog/Bench"
awk -v n="$entries" 'BEGIN { print "[section]"; for (i = 1; i <= n; i++) printf "\tkey%d = value number %d\n", i, i }' \
  > "$work/git.cfg"
gitcfg="$work/git.cfg"

# The first run of the tool records the temporary folder in C:\FileLoc, as every program of
# the family does once; do it before timing.
[ "$("$tool" get Bench "$key")" = "value number $entries" ]
[ "$(git config --file "$gitcfg" --get "section.$key")" = "value number $entries" ]

mkdir -p "$here/results"
common=(-N --warmup 20 --min-runs 300 "$@")

echo "== get (one key of $entries)"
hyperfine "${common[@]}" --export-markdown "$here/results/get.md" --export-csv "$here/results/get.csv" \
  -n "qel-databank get" "$tool get Bench $key" \
  -n "git config --get" "git config --file $gitcfg --get section.$key"

echo "== set of an existing key (one of $entries)"
hyperfine "${common[@]}" --export-markdown "$here/results/set.md" --export-csv "$here/results/set.csv" \
  --prepare "$tool set Bench $key old-value-0000" \
  -n "qel-databank set" "$tool set Bench $key new-value-1111" \
  --prepare "git config --file $gitcfg section.$key old-value-0000" \
  -n "git config set" "git config --file $gitcfg section.$key new-value-1111"

# Both files still hold 1,000 entries with the new value in place.
[ "$("$tool" lines Bench)" = "$entries" ]
[ "$("$tool" get Bench "$key")" = "new-value-1111" ]
[ "$(git config --file "$gitcfg" --get "section.$key")" = "new-value-1111" ]

echo
echo "| Command | Median [ms] | Mean ± σ [ms] | Min [ms] |"
echo "|:---|---:|---:|---:|"
for f in "$here/results/get.csv" "$here/results/set.csv"; do
  # hyperfine's CSV: command,mean,stddev,median,user,system,min,max (seconds)
  awk -F, 'NR > 1 { printf "| %s | %.2f | %.2f ± %.2f | %.2f |\n", $1, $4 * 1000, $2 * 1000, $3 * 1000, $7 * 1000 }' "$f"
done
