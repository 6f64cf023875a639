#!/usr/bin/env bash
# A library at scale: 5,000 plug-ins and 1,000,000 preset files
# (`tessavox sample-library --plugins 5000 --preset-files 1000000`, about
# 4.6 GB), beside the scan bench's 500 plug-ins and 100,000 presets:
#   - `tessavox scan` (warm protection cache) against `find ROOT -type f | wc -l`
#     at both sizes, median of 3 each: the ratio should not grow with the size;
#   - the window off screen: the first list frame, its memory at that frame
#     and after scrolling, the scroll frame times (build/release/bench/window_frames);
#   - the peak memory (maximum resident set) and time of a send of every
#     compatible plug-in into a device that reads and drops every frame
#     (build/release/bench/stream_device sink), and of a package export of
#     every compatible plug-in.
# The large library is made under $TMPDIR (tessavox-bench-lib-5000-1000000)
# and removed at the end unless KEEP=1; PLUGINS= and PRESETS= change its size.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/timing.sh
build_release tessavox stream_device window_frames
tvx=$BUILD/src/cli/tessavox
plugins=${PLUGINS:-5000}
presets=${PRESETS:-1000000}
tmp="${TMPDIR:-/tmp}"
small="$tmp/tessavox-bench-lib-500-100000"
large="$tmp/tessavox-bench-lib-$plugins-$presets"
work="$tmp/tessavox-bench-scale-$$"
mkdir -p "$work"
cleanup() {
  rm -rf "$work"
  [[ "${KEEP:-0}" == 1 ]] || rm -rf "$large"
}
trap cleanup EXIT
[[ -d "$small" ]] || $tvx sample-library --plugins 500 --preset-files 100000 "$small" >/dev/null
if [[ ! -d "$large" ]]; then
  t0=$(date +%s.%N)
  $tvx sample-library --plugins "$plugins" --preset-files "$presets" "$large" >/dev/null
  printf 'made %s in %.0f s\n' "$large" "$(echo "$(date +%s.%N) - $t0" | bc -l)"
fi

scan_vs_find() {  # library
  local lib=$1
  find_run() { find "$lib" -type f | wc -l; }
  scan_run() { $tvx scan --mac-root "$lib/root" --home "$lib/home" --json; }
  find_run >/dev/null
  scan_run >/dev/null  # fills the protection cache
  local files floor scan
  files=$(find_run)
  floor=$(median_seconds 3 find_run)
  scan=$(median_seconds 3 scan_run)
  printf '%8d files: find -type f | wc -l %.3f s, scan %.3f s (%.2fx)\n' \
    "$files" "$floor" "$scan" "$(echo "$scan / $floor" | bc -l)"
}
echo "scan, warm protection cache, against the walk:"
scan_vs_find "$small"
scan_vs_find "$large"

echo "window, off screen:"
QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" $BUILD/bench/window_frames "$large/root" "$large/home" 2>/dev/null |
  grep -v '^Tab presses' | sed 's/^/  /'

port=47631
$BUILD/bench/stream_device sink $port 1357 >"$work/sink.log" &
sink=$!
for _ in $(seq 200); do grep -q listening "$work/sink.log" 2>/dev/null && break; sleep 0.02; done
t0=$(date +%s.%N)
/usr/bin/time -f %M -o "$work/send.rss" $tvx send --address 127.0.0.1:$port --code 1357 \
  --mac-root "$large/root" --home "$large/home" --json --all >"$work/send.json"
wait $sink
t1=$(date +%s.%N)
printf 'send of every compatible plug-in: %.1f s, peak memory %d MiB (%s)\n' "$(echo "$t1 - $t0" | bc -l)" \
  $(($(cat "$work/send.rss") / 1024)) "$(tail -1 "$work/sink.log" | awk '{print $2 " frames"}')"

t0=$(date +%s.%N)
/usr/bin/time -f %M -o "$work/pack.rss" $tvx pack --output "$work/all.tessavox" \
  --mac-root "$large/root" --home "$large/home" --json --all >/dev/null
t1=$(date +%s.%N)
printf 'export of every compatible plug-in: %.1f s, peak memory %d MiB, package %d MB\n' \
  "$(echo "$t1 - $t0" | bc -l)" $(($(cat "$work/pack.rss") / 1024)) $(($(stat -c %s "$work/all.tessavox") / 1000000))
