#!/usr/bin/env bash
# The package export as the transfer service runs it (staging copy, manifest,
# in-process ZIP) of a generated selection of MB megabytes (default 200: large
# half-random samples, a few already-compressed loops, 3,000 presets) against
# `zip -r -q -6` and `7zz a -tzip -mx=5` of the same staging tree (our own
# package, unpacked). Runs alternate, each writing a fresh file with dirty
# pages flushed first; median of 3, warm page cache. Prints times, sizes and
# both ratios. BUILD=dir builds and uses that folder instead of build/release.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/timing.sh
MB=${MB:-200}
build_release pack_export
drv="$BUILD/bench/pack_export"
work="${TMPDIR:-/tmp}/tessavox-bench-pack-$MB"
if [[ ! -f "$work/ready" ]]; then
  rm -rf "$work"; mkdir -p "$work/src"
  "$drv" generate "$work/src" "$MB"
  TMPDIR="$work" "$drv" export "$work/src" "$work/first.tessavox"
  mkdir -p "$work/staging"
  unzip -q "$work/first.tessavox" -d "$work/staging"
  rm "$work/first.tessavox"
  touch "$work/ready"
fi

ours() { TMPDIR="$work" "$drv" export "$work/src" "$work/out/p.tessavox"; }
zipr() { (cd "$work/staging" && zip -r -q -6 "$work/out/p.zip" .); }
sevenzip() { (cd "$work/staging" && 7zz a -tzip -mx=5 "$work/out/p7.zip" . >/dev/null); }

declare -A times
declare -A sizes
measure() {  # label command...: appends one run's time to times[label]
  local label=$1; shift
  rm -rf "$work/out"; mkdir -p "$work/out"; sync
  times[$label]+="$(once "$@") "
  sizes[$label]=$(stat -c %s "$work"/out/*)
}
for i in 1 2 3; do
  if ((i % 2)); then
    measure ours ours; measure zip zipr; measure 7zz sevenzip
  else
    measure 7zz sevenzip; measure zip zipr; measure ours ours
  fi
done
rm -rf "$work/out"
m() { median3 ${times[$1]}; }
printf 'input: %s of staging tree\n' "$(du -sh "$work/staging" | cut -f1)"
for t in ours zip 7zz; do
  printf '%-5s %7.3f s  %6.1f MB  time ratio ours/%s %.2f  size ratio ours/%s %.4f\n' "$t" "$(m $t)" \
    "$(echo "${sizes[$t]} / 1000000" | bc -l)" "$t" "$(echo "$(m ours) / $(m $t)" | bc -l)" \
    "$t" "$(echo "${sizes[ours]} / ${sizes[$t]}" | bc -l)"
done
