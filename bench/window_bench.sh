#!/usr/bin/env bash
# The window off screen: time from process start to the first frame showing
# the scanned list, and frame times while scrolling the list end to end, for
# the sample library and for one with 1,500 generated plug-ins (PLUGINS=).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${BUILD:-build/release}"
PLUGINS="${PLUGINS:-1500}"
scripts/build release >/dev/null
work="${TMPDIR:-/tmp}/tessavox-bench-window"
mkdir -p "$work"
[[ -d "$work/sample" ]] || "$BUILD/src/cli/tessavox" sample-library "$work/sample" >/dev/null
[[ -d "$work/large-$PLUGINS" ]] ||
  "$BUILD/src/cli/tessavox" sample-library --plugins "$PLUGINS" --preset-files $((PLUGINS * 4)) "$work/large-$PLUGINS" >/dev/null
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
for lib in sample "large-$PLUGINS"; do
  echo "== $lib"
  for run in 1 2 3; do
    "$BUILD/bench/window_frames" "$work/$lib/root" "$work/$lib/home"
  done
done
