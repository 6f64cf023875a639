#!/usr/bin/env bash
# Opening a disk image the way the unpacker does on Linux (extractDiskImage:
# 7-Zip listing checked against the budget, extraction, link and mode clean-up)
# against a plain `7zz x -y -oDIR image.dmg` of the same image: a zlib UDIF
# image of about 200 MB (four large half-random samples, 3,000 small presets).
# Runs alternate, each into a fresh folder; median of 3, warm page cache.
# BUILD=dir builds and uses that folder instead of build/release.
set -euo pipefail
# 7-Zip is 7zz in Debian 12 and Homebrew, 7z in Debian 13.
sevenzip=$(command -v 7zz || command -v 7z) || { echo "7-Zip (7zz or 7z) is not installed" >&2; exit 1; }
cd "$(dirname "$0")/.."
source bench/timing.sh
build_release dmg_extract tessavox
drv="$BUILD/bench/dmg_extract"
tvx="$BUILD/src/cli/tessavox"
work="${TMPDIR:-/tmp}/tessavox-bench-dmg"
img="$work/bench.dmg"
if [[ ! -f "$img" ]]; then
  rm -rf "$work"; mkdir -p "$work"
  "$drv" generate "$img" "$work"
fi
cat "$img" >/dev/null

# The order alternates and dirty pages are flushed before each run, so neither
# side pays for the other's writes.
ours=(); theirs=(); whole=()
for i in 1 2 3; do
  for side in $([[ $i == 2 ]] && echo "plain whole ours" || echo "ours whole plain"); do
    rm -rf "$work/ours" "$work/plain"; mkdir -p "$work/ours"; sync
    if [[ $side == ours ]]; then
      ours+=("$(once "$drv" extract "$img" "$work/ours")")
    elif [[ $side == whole ]]; then
      # The whole drop: opening, staging the bundles, inspection.
      whole+=("$(TMPDIR="$work/ours" once "$tvx" unpack --keep "$img")")
    else
      theirs+=("$(once "$sevenzip" x -y -o"$work/plain" "$img")")
    fi
  done
done
rm -rf "$work/ours" "$work/plain"
o=$(median3 "${ours[@]}")
w=$(median3 "${whole[@]}")
t=$(median3 "${theirs[@]}")
printf 'image: %.0f MB, unpacks to %s\n' "$(echo "$(stat -c %s "$img") / 1000000" | bc -l)" \
  "$("$sevenzip" l "$img" | awk '/ files, / {printf "%.0f MB", $(NF - 5) / 1000000}')"
printf 'extractDiskImage: %.3f s\n' "$o"
printf '7zz x:            %.3f s\n' "$t"
printf 'time ratio (ours / 7zz x): %.2f\n' "$(echo "$o / $t" | bc -l)"
printf 'tessavox unpack:  %.3f s, ratio %.2f\n' "$w" "$(echo "$w / $t" | bc -l)"
