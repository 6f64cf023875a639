#!/usr/bin/env bash
# `tessavox send` of a generated selection to `tessavox receive` on loopback,
# against the tar-over-socat floor: one plug-in with 1 GiB of samples in
# large files, one with 50,000 small preset files. Also the sender's peak
# memory (maximum resident set size). Median of 3 runs, warm page cache.
#
# The small-file case is also split so that each end is seen alone:
#   sender:   `tessavox send` into a device that pairs, then reads and drops
#             every frame, against `tar -cf - DIR` into a socket read and
#             dropped the same way;
#   receiver: `tessavox receive` fed the recorded stream of the same send,
#             against `tar -xf -` of a tar file of the same folder.
#
# `bench/send_bench.sh once CASE` runs one case once and prints its seconds,
# for timing it from outside; CASE is one of send, tar, send-sender,
# tar-sender, receive, tar-receive (all on the small files), send-big, tar-big.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/timing.sh
if [[ "${1:-}" == once ]]; then
  BUILD="${BUILD:-build/release}"  # built by a full run before
else
  build_release tessavox stream_device
fi
tvx=$BUILD/src/cli/tessavox
device=$BUILD/bench/stream_device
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

port=47611
# Each run gets a folder of its own, so runs started side by side never meet.
run="$work/run-$$"
mkdir -p "$run"
trap 'rm -rf "$run"' EXIT

wait_for() {  # file word
  for _ in $(seq 200); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.02; done
  echo "timed out waiting for '$2' in $1" >&2; return 1
}

send_once() {  # plug-in name; prints seconds, leaves the sender's peak memory in $run/rss
  local out="$run/out"
  rm -rf "$out"
  $tvx receive --dir "$out" --code 1357 --port $port --once --no-advertise --json >"$run/recv.log" &
  local rpid=$!
  wait_for "$run/recv.log" listening
  local t0 t1
  t0=$(date +%s.%N)
  /usr/bin/time -f %M -o "$run/rss" $tvx send --address 127.0.0.1:$port --code 1357 \
    --mac-root "$lib/root" --home "$lib/home" --json "$1" >/dev/null
  wait $rpid
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}

# The sender alone: into a device that reads and drops every frame. With a
# file name, the stream after the pairing is recorded there.
sender_once() {  # [record]
  $device sink $port 1357 ${1:-} >"$run/sink.log" &
  local spid=$!
  wait_for "$run/sink.log" listening
  local t0 t1
  t0=$(date +%s.%N)
  /usr/bin/time -f %M -o "$run/rss" $tvx send --address 127.0.0.1:$port --code 1357 \
    --mac-root "$lib/root" --home "$lib/home" --json "Bench Synth 2" >/dev/null
  wait $spid
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}

tar_sender_once() {
  $device discard $port >"$run/sink.log" &
  local spid=$!
  wait_for "$run/sink.log" listening
  local t0 t1
  t0=$(date +%s.%N)
  tar -C "$small" -cf - . >/dev/tcp/127.0.0.1/$port
  wait $spid
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}

record="$work/small.stream"
tar_record="$work/small.tar"
if [[ ! -s "$record" || ! -s "$tar_record" ]]; then
  sender_once "$record.part" >/dev/null && mv "$record.part" "$record"
  tar -C "$small" -cf "$tar_record.part" . && mv "$tar_record.part" "$tar_record"
fi

# The receiver alone: fed the recorded stream of the small-file send.
receive_once() {
  local out="$run/out"
  rm -rf "$out"
  $tvx receive --dir "$out" --code 1357 --port $port --once --no-advertise --json >"$run/recv.log" &
  local rpid=$!
  wait_for "$run/recv.log" listening
  local t0 t1
  t0=$(date +%s.%N)
  $device replay 127.0.0.1 $port 1357 "$record" >/dev/null
  wait $rpid
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}

tar_receive_once() {
  local out="$run/out-tar"
  rm -rf "$out"; mkdir -p "$out"
  once tar -C "$out" -xf "$tar_record"
}

if [[ "${1:-}" == once ]]; then
  work="$run"  # tar_once writes below $work
  case "${2:-}" in
    send) send_once "Bench Synth 2" ;;
    send-big) send_once "Bench Synth 1" ;;
    tar-big) tar_once "$big" $((port + 1)) ;;
    tar) tar_once "$small" $((port + 1)) ;;
    send-sender) sender_once ;;
    tar-sender) tar_sender_once ;;
    receive) receive_once ;;
    tar-receive) tar_receive_once ;;
    *) echo "usage: bench/send_bench.sh once send|tar|send-sender|tar-sender|receive|tar-receive|send-big|tar-big" >&2; exit 2 ;;
  esac
  exit 0
fi

cat "$big"/* >/dev/null
ours_big=$(median3 "$(send_once "Bench Synth 1")" "$(send_once "Bench Synth 1")" "$(send_once "Bench Synth 1")")
rss_big=$(cat "$run/rss")
tar_big=$(median3 "$(tar_once "$big" $((port + 1)))" "$(tar_once "$big" $((port + 1)))" "$(tar_once "$big" $((port + 1)))")
ours_small=$(median3 "$(send_once "Bench Synth 2")" "$(send_once "Bench Synth 2")" "$(send_once "Bench Synth 2")")
rss_small=$(cat "$run/rss")
tar_small=$(median3 "$(tar_once "$small" $((port + 1)))" "$(tar_once "$small" $((port + 1)))" "$(tar_once "$small" $((port + 1)))")
ours_sender=$(median3 "$(sender_once)" "$(sender_once)" "$(sender_once)")
tar_sender=$(median3 "$(tar_sender_once)" "$(tar_sender_once)" "$(tar_sender_once)")
ours_receive=$(median3 "$(receive_once)" "$(receive_once)" "$(receive_once)")
tar_receive=$(median3 "$(tar_receive_once)" "$(tar_receive_once)" "$(tar_receive_once)")
bytes=$((4 * 256 * 1024 * 1024))
files=50000
printf 'large files (1 GiB): send %.0f MB/s, tar|socat %.0f MB/s, ratio %.2f; sender peak RSS %d MiB\n' \
  "$(echo "$bytes / 1000000 / $ours_big" | bc -l)" "$(echo "$bytes / 1000000 / $tar_big" | bc -l)" \
  "$(echo "$tar_big / $ours_big" | bc -l)" $((rss_big / 1024))
printf 'small files (50,000): send %.0f files/s, tar|socat %.0f files/s, ratio %.2f; sender peak RSS %d MiB\n' \
  "$(echo "$files / $ours_small" | bc -l)" "$(echo "$files / $tar_small" | bc -l)" \
  "$(echo "$tar_small / $ours_small" | bc -l)" $((rss_small / 1024))
printf '  sender alone, into a reading sink: send %.0f files/s, tar -cf %.0f files/s, ratio %.2f\n' \
  "$(echo "$files / $ours_sender" | bc -l)" "$(echo "$files / $tar_sender" | bc -l)" \
  "$(echo "$tar_sender / $ours_sender" | bc -l)"
printf '  receiver alone, fed a recorded stream: receive %.0f files/s, tar -xf %.0f files/s, ratio %.2f\n' \
  "$(echo "$files / $ours_receive" | bc -l)" "$(echo "$files / $tar_receive" | bc -l)" \
  "$(echo "$tar_receive / $ours_receive" | bc -l)"
