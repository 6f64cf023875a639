#!/usr/bin/env bash
# Full scan of a generated Mac library (500 plug-ins, 100,000 preset files)
# against the floor of walking the same tree: `find ROOT -type f | wc -l`.
# The scan is the whole `tessavox scan` (stale clean-up, installed scan, the
# protection search with an empty cache), median of 5 runs, warm page cache.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/timing.sh
scripts/build release >/dev/null
plugins=${PLUGINS:-500}
presets=${PRESETS:-100000}
lib="${TMPDIR:-/tmp}/tessavox-bench-lib-${plugins}-${presets}"
if [[ ! -d "$lib" ]]; then
  build/release/src/cli/tessavox sample-library --plugins "$plugins" --preset-files "$presets" "$lib" >/dev/null
fi
cache="$lib/home/.local/share/app.tessavox.companion/pace-scan-cache.json"
find_run() { find "$lib" -type f | wc -l; }
scan_cold() { rm -f "$cache"; build/release/src/cli/tessavox scan --mac-root "$lib/root" --home "$lib/home" --json; }
scan_warm() { build/release/src/cli/tessavox scan --mac-root "$lib/root" --home "$lib/home" --json; }
find_run >/dev/null
files=$(find_run)
floor=$(median_seconds 5 find_run)
cold=$(median_seconds 5 scan_cold)
scan_warm >/dev/null
warm=$(median_seconds 5 scan_warm)
printf 'tree: %s files\n' "$files"
printf 'find -type f | wc -l: %.3f s\n' "$floor"
printf 'scan, empty protection cache: %.3f s  (%.2fx the floor)\n' "$cold" "$(echo "$cold / $floor" | bc -l)"
printf 'scan, warm protection cache:  %.3f s  (%.2fx the floor)\n' "$warm" "$(echo "$warm / $floor" | bc -l)"
