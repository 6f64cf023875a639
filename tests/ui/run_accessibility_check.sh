#!/usr/bin/env bash
# Runs a check script (accessibility_check.py unless SCRIPT is given) against
# BINARY on a private Xvfb display and a private session bus with the
# accessibility registry: usage BINARY [SCRIPT].
set -euo pipefail
binary="$1"
here="$(cd "$(dirname "$0")" && pwd)"
script="${2:-$here/accessibility_check.py}"
for tool in Xvfb dbus-run-session /usr/libexec/at-spi-bus-launcher; do
  command -v "$tool" >/dev/null || { echo "missing $tool; run scripts/setup"; exit 1; }
done
# -noreset: a server reset drops the accessibility registry now and then.
# -displayfd: the server picks a free display, so two checks can run at once.
displayfile="$(mktemp)"
Xvfb -displayfd 3 -screen 0 1280x800x24 -noreset -nolisten tcp 3>"$displayfile" &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; rm -f "$displayfile"' EXIT
for _ in $(seq 300); do [[ -s "$displayfile" ]] && break; sleep 0.1; done
[[ -s "$displayfile" ]] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -n 1 "$displayfile")" QT_QPA_PLATFORM=xcb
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
' "$script" "$binary"
