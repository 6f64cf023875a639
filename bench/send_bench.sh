#!/usr/bin/env bash
# `tessavox send` of a generated selection to `tessavox receive` on loopback,
# against the tar-over-socat floor: one plug-in with 1 GiB of samples in
# large files, one with 50,000 small preset files. Also the sender's peak
# memory (maximum resident set size). Median of 3 runs, warm page cache.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/timing.sh
scripts/build release >/dev/null
tvx=build/release/src/cli/tessavox
work="${TMPDIR:-/tmp}/tessavox-bench-send"
lib="$work/mac"
big="$lib/root/Library/Audio/Presets/Bench Vendor 1/Bench Synth 1"
small="$lib/root/Library/Audio/Presets/Bench Vendor 2/Bench Synth 2"
if [[ ! -d "$work/ready" ]]; then
  rm -rf "$work"; mkdir -p "$work"
  $tvx sample-library --plugins 3 --preset-files 0 "$lib" >/dev/null
  mkdir -p "$big" "$small"
  for i in 1 2 3 4; do head -c $((256 * 1024 * 1024)) /dev/urandom >"$big/samples$i.wav"; done
  for d in $(seq 0 99); do
    mkdir -p "$small/Bank $d"
    for f in $(seq 0 499); do head -c 2048 /dev/urandom >"$small/Bank $d/Preset $f.fxp"; done
  done
  mkdir -p "$work/ready"
fi
cat "$big"/* >/dev/null

port=47611
send_once() {  # plug-in name; prints seconds, leaves the sender's peak memory in $work/rss
  local out="$work/out"
  rm -rf "$out"
  $tvx receive --dir "$out" --code 1357 --port $port --once --no-advertise --json >"$work/recv.log" &
  local rpid=$!
  for _ in $(seq 100); do grep -q listening "$work/recv.log" 2>/dev/null && break; sleep 0.05; done
  local t0 t1
  t0=$(date +%s.%N)
  /usr/bin/time -f %M -o "$work/rss" $tvx send --address 127.0.0.1:$port --code 1357 \
    --mac-root "$lib/root" --home "$lib/home" --json "$1" >/dev/null
  wait $rpid
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}

ours_big=$(median3 "$(send_once "Bench Synth 1")" "$(send_once "Bench Synth 1")" "$(send_once "Bench Synth 1")")
rss_big=$(cat "$work/rss")
tar_big=$(median3 "$(tar_once "$big" $((port + 1)))" "$(tar_once "$big" $((port + 1)))" "$(tar_once "$big" $((port + 1)))")
ours_small=$(median3 "$(send_once "Bench Synth 2")" "$(send_once "Bench Synth 2")" "$(send_once "Bench Synth 2")")
rss_small=$(cat "$work/rss")
tar_small=$(median3 "$(tar_once "$small" $((port + 1)))" "$(tar_once "$small" $((port + 1)))" "$(tar_once "$small" $((port + 1)))")
bytes=$((4 * 256 * 1024 * 1024))
files=50000
printf 'large files (1 GiB): send %.0f MB/s, tar|socat %.0f MB/s, ratio %.2f; sender peak RSS %d MiB\n' \
  "$(echo "$bytes / 1000000 / $ours_big" | bc -l)" "$(echo "$bytes / 1000000 / $tar_big" | bc -l)" \
  "$(echo "$tar_big / $ours_big" | bc -l)" $((rss_big / 1024))
printf 'small files (50,000): send %.0f files/s, tar|socat %.0f files/s, ratio %.2f; sender peak RSS %d MiB\n' \
  "$(echo "$files / $ours_small" | bc -l)" "$(echo "$files / $tar_small" | bc -l)" \
  "$(echo "$tar_small / $ours_small" | bc -l)" $((rss_small / 1024))
rm -rf "$work/out" "$work/out-tar"
