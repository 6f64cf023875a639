#!/usr/bin/env bash
# Loopback transfer throughput: a minimal sender (bench/transfer_sender.cpp)
# into `tessavox receive`, against `tar -cf - DIR | socat - TCP:127.0.0.1:P`
# into `socat TCP-LISTEN:P - | tar -xf -`, for 4 files of 256 MiB and for
# 20,000 files of 4 KiB. Wall time from the first byte to the last file
# written, warm page cache, median of 3 runs.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/timing.sh
scripts/build release >/dev/null
work="${TMPDIR:-/tmp}/tessavox-bench-transfer"
mkdir -p "$work"
big="$work/big"
small="$work/small"
if [[ ! -d "$big" ]]; then
  mkdir -p "$big.tmp"
  for i in 1 2 3 4; do head -c $((256 * 1024 * 1024)) /dev/urandom >"$big.tmp/file$i.bin"; done
  mv "$big.tmp" "$big"
fi
if [[ ! -d "$small" ]]; then
  mkdir -p "$small.tmp"
  for d in $(seq 0 99); do
    mkdir -p "$small.tmp/d$d"
    for f in $(seq 0 199); do head -c 4096 /dev/urandom >"$small.tmp/d$d/f$f"; done
  done
  mv "$small.tmp" "$small"
fi
cat "$big"/* >/dev/null

port=47311
ours_once() {  # prints seconds
  local src=$1 out="$work/out-ours"
  rm -rf "$out"
  build/release/src/cli/tessavox receive --dir "$out" --code 4321 --port $port --once --json >"$work/recv.log" &
  local rpid=$!
  for _ in $(seq 100); do grep -q listening "$work/recv.log" 2>/dev/null && break; sleep 0.05; done
  local t0 t1
  t0=$(date +%s.%N)
  build/release/bench/transfer_sender 127.0.0.1 $port 4321 "$src" >/dev/null
  wait $rpid
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}

big_bytes=$(du -sb "$big" | cut -f1)
ours_big=$(median3 "$(ours_once "$big")" "$(ours_once "$big")" "$(ours_once "$big")")
tar_big=$(median3 "$(tar_once "$big" $((port + 1)))" "$(tar_once "$big" $((port + 1)))" "$(tar_once "$big" $((port + 1)))")
ours_small=$(median3 "$(ours_once "$small")" "$(ours_once "$small")" "$(ours_once "$small")")
tar_small=$(median3 "$(tar_once "$small" $((port + 1)))" "$(tar_once "$small" $((port + 1)))" "$(tar_once "$small" $((port + 1)))")
files=20000
printf 'large files (4 x 256 MiB): ours %.0f MB/s, tar|socat %.0f MB/s, ratio %.2f\n' \
  "$(echo "$big_bytes / 1000000 / $ours_big" | bc -l)" "$(echo "$big_bytes / 1000000 / $tar_big" | bc -l)" \
  "$(echo "$tar_big / $ours_big" | bc -l)"
printf 'small files (20,000 x 4 KiB): ours %.0f files/s, tar|socat %.0f files/s, ratio %.2f\n' \
  "$(echo "$files / $ours_small" | bc -l)" "$(echo "$files / $tar_small" | bc -l)" \
  "$(echo "$tar_small / $ours_small" | bc -l)"
rm -rf "$work/out-ours" "$work/out-tar"
