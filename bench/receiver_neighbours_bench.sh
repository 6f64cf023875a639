#!/usr/bin/env bash
# The receiver beside neighbours that never send a byte, and over many
# transfers in a row (bench/receiver_neighbours.cpp is the load):
# - the time one real send takes (a plug-in of BYTES, default 1 MiB; median
#   of SENDS sends, default 20) beside 0, 8 and 64 silent connections opened
#   from 127.0.0.2 before it;
# - the receiver's resident memory and open descriptors after every 100 of
#   TRANSFERS (default 1,000) transfers in a row.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release -G Ninja >/dev/null
cmake --build --preset release --target tessavox receiver_neighbours >/dev/null
work="${TMPDIR:-/tmp}/tessavox-bench-neighbours"
rm -rf "$work"
mkdir -p "$work"
port=${PORT:-47331}
code=4321
sends=${SENDS:-20}
bytes=${BYTES:-1048576}
transfers=${TRANSFERS:-1000}
load=build/release/bench/receiver_neighbours

build/release/src/cli/tessavox receive --dir "$work/recv" --code $code --port "$port" \
  --no-advertise --json >"$work/recv.log" &
rpid=$!
trap 'kill "$rpid" 2>/dev/null; wait "$rpid" 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do grep -q listening "$work/recv.log" 2>/dev/null && break; sleep 0.05; done

descriptors() {
  if [[ -d /proc/$rpid/fd ]]; then ls /proc/"$rpid"/fd | wc -l; else lsof -p "$rpid" | tail -n +2 | wc -l; fi
}
sample() {
  printf '%6d transfers: memory %6d KiB, descriptors %d\n' "$1" "$(ps -o rss= -p "$rpid")" "$(descriptors)"
}

for n in 0 8 64; do
  printf 'one send beside %2d silent connections: ' "$n"
  "$load" "$port" "$code" "$n" "$sends" "$bytes"
done

sample 0
done_count=0
while ((done_count < transfers)); do
  batch=$((transfers - done_count < 100 ? transfers - done_count : 100))
  "$load" "$port" "$code" 0 "$batch" "$bytes" >/dev/null
  done_count=$((done_count + batch))
  sample "$done_count"
done
