#!/usr/bin/env bash
# Expanding an installer package the way the unpacker does on Linux
# (expandInstallerPackage: xar, payload decoding, safe writes, budget) against
# `bsdtar -xf` of the same payload as a cpio file: a component package of
# about 200 MB (four large half-random samples, 3,000 small presets) with a
# gzip cpio payload and with a pbzx payload. The gzip package is compared
# with the gzip cpio, the pbzx package with an xz cpio of the same content
# (bsdtar cannot read pbzx) and with the uncompressed cpio. Runs alternate,
# each into a fresh folder with dirty pages flushed first; median of 3, warm
# page cache. BUILD=dir builds and uses that folder instead of build/release.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/timing.sh
build_release pkg_expand tessavox
drv="$BUILD/bench/pkg_expand"
tvx="$BUILD/src/cli/tessavox"
work="${TMPDIR:-/tmp}/tessavox-bench-pkg"
if [[ ! -f "$work/ready" ]]; then
  rm -rf "$work"; mkdir -p "$work"
  "$drv" generate "$work"
  touch "$work/ready"
fi
cat "$work"/*.pkg "$work"/payload.* >/dev/null

ours() { "$drv" expand "$1" "$work/out/pkg"; }
# The whole drop: expansion, harvesting into the staging folder, inspection.
whole() { TMPDIR="$work/out" "$tvx" unpack --keep "$1"; }
floor() { bsdtar -xf "$1" -C "$work/out"; }

declare -A times
measure() {  # label command...: appends one run's time to times[label]
  local label=$1; shift
  rm -rf "$work/out"; mkdir -p "$work/out"; sync
  times[$label]+="$(once "$@") "
}
for i in 1 2 3; do
  if ((i % 2)); then
    measure gzip ours "$work/gzip.pkg"; measure gz floor "$work/payload.cpio.gz"
    measure pbzx ours "$work/pbzx.pkg"; measure xz floor "$work/payload.cpio.xz"
    measure plain floor "$work/payload.cpio"
    measure gzipwhole whole "$work/gzip.pkg"; measure pbzxwhole whole "$work/pbzx.pkg"
  else
    measure pbzxwhole whole "$work/pbzx.pkg"; measure gzipwhole whole "$work/gzip.pkg"
    measure plain floor "$work/payload.cpio"
    measure xz floor "$work/payload.cpio.xz"; measure pbzx ours "$work/pbzx.pkg"
    measure gz floor "$work/payload.cpio.gz"; measure gzip ours "$work/gzip.pkg"
  fi
done
rm -rf "$work/out"
m() { median3 ${times[$1]}; }
mb() { echo "$(stat -c %s "$1") / 1000000" | bc -l; }
printf 'payload: %.0f MB of cpio; gzip.pkg %.0f MB, pbzx.pkg %.0f MB\n' \
  "$(mb "$work/payload.cpio")" "$(mb "$work/gzip.pkg")" "$(mb "$work/pbzx.pkg")"
printf 'gzip package:  expandInstallerPackage %.3f s   bsdtar -xf payload.cpio.gz %.3f s   ratio %.2f\n' \
  "$(m gzip)" "$(m gz)" "$(echo "$(m gzip) / $(m gz)" | bc -l)"
printf 'pbzx package:  expandInstallerPackage %.3f s   bsdtar -xf payload.cpio.xz %.3f s   ratio %.2f\n' \
  "$(m pbzx)" "$(m xz)" "$(echo "$(m pbzx) / $(m xz)" | bc -l)"
printf 'whole unpack:  tessavox unpack gzip.pkg %.3f s (ratio %.2f), pbzx.pkg %.3f s (ratio %.2f)\n' \
  "$(m gzipwhole)" "$(echo "$(m gzipwhole) / $(m gz)" | bc -l)" "$(m pbzxwhole)" "$(echo "$(m pbzxwhole) / $(m xz)" | bc -l)"
printf '               bsdtar -xf payload.cpio (nothing to decompress) %.3f s   ratio %.2f\n' \
  "$(m plain)" "$(echo "$(m pbzx) / $(m plain)" | bc -l)"
