#!/usr/bin/env bash
# Runs accessibility_check.py against BINARY on a private Xvfb display and a
# private session bus with the accessibility registry.
set -euo pipefail
binary="$1"
here="$(cd "$(dirname "$0")" && pwd)"
for tool in Xvfb dbus-run-session /usr/libexec/at-spi-bus-launcher; do
  command -v "$tool" >/dev/null || { echo "missing $tool; run scripts/setup"; exit 1; }
done
display=":$((100 + RANDOM % 800))"
# -noreset: a server reset drops the accessibility registry now and then.
Xvfb "$display" -screen 0 1280x800x24 -noreset -nolisten tcp &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 100); do [[ -e "/tmp/.X11-unix/X${display#:}" ]] && break; sleep 0.1; done
export DISPLAY="$display" QT_QPA_PLATFORM=xcb
dbus-run-session -- bash -c '
  /usr/libexec/at-spi-bus-launcher --launch-immediately &
  launcher=$!
  trap "kill $launcher 2>/dev/null || true" EXIT
  for _ in $(seq 200); do
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
      >/dev/null 2>&1 && break
    sleep 0.05
  done
  /usr/bin/python3 "$0" "$1"
' "$here/accessibility_check.py" "$binary"
