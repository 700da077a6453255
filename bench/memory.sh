#!/usr/bin/env bash
# Peak memory of `qel-databank get` on large databanks: 10 and 100 MB, of blank lines and of
# short entries, against the target of at most twice the file's size plus 16 MB.
#
#   bench/memory.sh [path/to/qel-databank]
#
# Each databank lies on a private drive C (QEL_DRIVE_C, a fresh temporary folder). `get`
# looks up a key that is not there (every line is walked) and, for the entries, the last key
# (found at the end). The peak is the resident set's high-water mark that GNU time reports
# (Debian package `time`). Exit status 1 when a figure misses the target.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
tool="${1:-$here/../build/bin/qel-databank}"
if [[ ! -x "$tool" ]]; then
  echo "memory.sh: $tool is missing; build qel-databank first" >&2
  exit 2
fi
if [[ ! -x /usr/bin/time ]]; then
  echo "memory.sh: /usr/bin/time is missing (Debian package time)" >&2
  exit 2
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/c/Bench"
export QEL_DRIVE_C="$work/c"
unset QEL TEMP TMP QEL_LOG
printf 'Temporary path=C:\\Bench\r\n' > "$work/c/FileLoc"

# make NAME BYTES KIND: a databank of BYTES bytes; KIND blank (line ends only) or entries
# ("k<n>=v" lines of about 12 bytes each, CR LF ended).
make() {
  local file="$work/c/Bench/$1" bytes="$2"
  if [[ "$3" == blank ]]; then
    head -c "$bytes" /dev/zero | tr '\0' '\n' > "$file"
  else
    awk -v n="$bytes" 'BEGIN { for (i = 1; total < n; i++) { line = "k" i "=v\r\n"; printf "%s", line; total += length(line) } }' > "$file"
  fi
}

# peak NAME KEY: the peak resident memory of get, in KB.
peak() {
  /usr/bin/time -f '%M' -o "$work/time.txt" "$tool" --dir 'C:\Bench' get "$1" "$2" > /dev/null 2>&1 || true
  tail -n 1 "$work/time.txt"
}

echo "== Peak memory of qel-databank get ($(git -C "$here/.." rev-parse --short HEAD 2>/dev/null || echo unknown))"
printf '%-30s %12s %12s %12s %s\n' "databank" "size [MB]" "peak [MB]" "target [MB]" ""
missed=0
for mb in 10 100; do
  bytes=$((mb * 1000 * 1000))
  for kind in blank entries; do
    name="${kind}${mb}"
    make "$name" "$bytes" "$kind"
    keys=("absent")
    if [[ "$kind" == entries ]]; then keys+=("$(tail -n 1 "$work/c/Bench/$name" | cut -d= -f1)"); fi
    for key in "${keys[@]}"; do
      kb="$(peak "$name" "$key")"
      size_mb=$(awk -v b="$(stat -c %s "$work/c/Bench/$name")" 'BEGIN { printf "%.1f", b / 1e6 }')
      peak_mb=$(awk -v k="$kb" 'BEGIN { printf "%.1f", k * 1024 / 1e6 }')
      target_mb=$(awk -v s="$size_mb" 'BEGIN { printf "%.1f", 2 * s + 16 * 1.048576 }')
      verdict=$(awk -v p="$peak_mb" -v t="$target_mb" 'BEGIN { print (p <= t) ? "met" : "MISSED" }')
      [[ "$verdict" == met ]] || missed=1
      printf '%-30s %12s %12s %12s %s\n' "$kind, get $key" "$size_mb" "$peak_mb" "$target_mb" "$verdict"
    done
    rm -f "$work/c/Bench/$name"
  done
done
exit "$missed"
