#!/usr/bin/env bash
# Protection-marker search throughput against `grep -c -F` of the same three
# markers over the same files (grep piped into cat: with /dev/null as its
# output GNU grep stops at the first match). Both single-threaded, warm cache.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/timing.sh
scripts/build release >/dev/null
count=${COUNT:-24}
mib=${MIB:-16}
dir="${TMPDIR:-/tmp}/tessavox-bench-exe-${count}x${mib}"
if [[ ! -d "$dir" ]]; then
  mkdir -p "$dir"
  build/release/bench/pace_search generate "$dir" "$count" "$mib"
fi
files=("$dir"/exe*)
bytes=$(cat "${files[@]}" | wc -c)
cat "${files[@]}" >/dev/null  # warm the page cache

grep_run() { grep -c -F -e com.paceap -e PACEEden -e libpace "${files[@]}" | cat; }
ours=$(median_seconds 7 build/release/bench/pace_search scan "${files[@]}")
theirs=$(median_seconds 7 grep_run)
mb=$(echo "$bytes / 1000000" | bc -l)
printf 'files: %d, %.0f MB\n' "${#files[@]}" "$mb"
printf 'marker search: %.3f s  %.0f MB/s\n' "$ours" "$(echo "$mb / $ours" | bc -l)"
printf 'grep -c -F:    %.3f s  %.0f MB/s\n' "$theirs" "$(echo "$mb / $theirs" | bc -l)"
printf 'speed ratio (ours / grep): %.2f\n' "$(echo "$theirs / $ours" | bc -l)"
