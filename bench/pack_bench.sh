#!/usr/bin/env bash
# The whole package export as the transfer service runs it (from the selection
# to the finished package) against the same staging tree (our own package,
# unpacked) packed by `zip -r -q -6`, by `tar -cf - . | pigz -1 -p N` (the
# parallel-deflate floor) and copied by `cp -r` (the disk floor). Three cases:
#   mixed    MB megabytes (default 200): large half-random samples, a few
#            already-compressed loops, 3,000 presets
#   big      one half-random sample of BIG_MB megabytes (default 2000)
#   presets  PRESETS small presets of 1 to 4 KiB (default 50000)
# CASES picks some ("mixed big presets"); THREADS lists the thread counts of
# our export (default "1 N", N the number of cores). Runs alternate, each
# writing a fresh file with dirty pages flushed first; median of 3, warm page
# cache. Prints times, sizes, ratios and our export's peak memory (GNU time).
# BUILD=dir builds and uses that folder instead of build/release.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/timing.sh
MB=${MB:-200}
BIG_MB=${BIG_MB:-2000}
PRESETS=${PRESETS:-50000}
CASES=${CASES:-mixed big presets}
cores=$(nproc)
THREADS=${THREADS:-1 $cores}
build_release pack_export
drv="$BUILD/bench/pack_export"

prepare() {  # case: sets $work, generating its input once
  local name=$1
  case $name in
    mixed) work="${TMPDIR:-/tmp}/tessavox-bench-pack-$MB" gen=(generate "$MB") ;;
    big) work="${TMPDIR:-/tmp}/tessavox-bench-pack-big-$BIG_MB" gen=(generate-big "$BIG_MB") ;;
    presets) work="${TMPDIR:-/tmp}/tessavox-bench-pack-presets-$PRESETS" gen=(generate-presets "$PRESETS") ;;
    *) echo "unknown case $name" >&2; exit 2 ;;
  esac
  if [[ ! -f "$work/ready" ]]; then
    rm -rf "$work"; mkdir -p "$work/src"
    "$drv" "${gen[0]}" "$work/src" "${gen[@]:1}"
    TMPDIR="$work" "$drv" export "$work/src" "$work/first.tessavox"
    mkdir -p "$work/staging"
    unzip -q "$work/first.tessavox" -d "$work/staging"
    rm "$work/first.tessavox"
    touch "$work/ready"
  fi
}

declare -A times sizes
measure() {  # label command...: appends one run's time to times[label]
  local label=$1; shift
  rm -rf "$work/out"; mkdir -p "$work/out"; sync
  times[$label]+="$(once "$@") "
  sizes[$label]=$(du -sb "$work/out" | cut -f1)
}
ours() { TMPDIR="$work" "$drv" export "$work/src" "$work/out/p.tessavox" "$1"; }
zipr() { (cd "$work/staging" && zip -r -q -6 "$work/out/p.zip" .); }
pigzr() { (cd "$work/staging" && tar -cf - . | pigz -1 -p "$cores" > "$work/out/p.tar.gz"); }
copy() { cp -r "$work/staging" "$work/out/copy"; }

for name in $CASES; do
  prepare "$name"
  times=(); sizes=()
  labels=()
  for t in $THREADS; do labels+=("ours-$t"); done
  labels+=(zip pigz cp)
  for i in 1 2 3; do
    order=("${labels[@]}")
    if ((i % 2 == 0)); then order=($(printf '%s\n' "${labels[@]}" | tac)); fi
    for label in "${order[@]}"; do
      case $label in
        ours-*) measure "$label" ours "${label#ours-}" ;;
        zip) measure zip zipr ;;
        pigz) measure pigz pigzr ;;
        cp) measure cp copy ;;
      esac
    done
  done
  rm -rf "$work/out"; mkdir -p "$work/out"
  m() { median3 ${times[$1]}; }
  printf '\n%s: %s of staging tree\n' "$name" "$(du -sh "$work/staging" | cut -f1)"
  for label in "${labels[@]}"; do
    printf '%-8s %8.3f s  %8.1f MB\n' "$label" "$(m "$label")" "$(echo "${sizes[$label]} / 1000000" | bc -l)"
  done
  for t in $THREADS; do
    printf 'ours-%s: time ratio to zip %.2f, to pigz -p %s %.2f, to cp %.2f; size ratio to zip %.4f\n' \
      "$t" "$(echo "$(m "ours-$t") / $(m zip)" | bc -l)" "$cores" \
      "$(echo "$(m "ours-$t") / $(m pigz)" | bc -l)" "$(echo "$(m "ours-$t") / $(m cp)" | bc -l)" \
      "$(echo "${sizes[ours-$t]} / ${sizes[zip]}" | bc -l)"
    rm -f "$work/out/p.tessavox"
    peak=$( { /usr/bin/time -f '%M' bash -c "TMPDIR='$work' '$drv' export '$work/src' '$work/out/p.tessavox' $t" ; } 2>&1 | tail -1)
    printf 'ours-%s: peak memory %s KiB\n' "$t" "$peak"
  done
done
