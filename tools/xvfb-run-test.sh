#!/usr/bin/env bash
# Runs a command on a private virtual X display, for tests where a real
# screen matters (screen grabs, the notification area, synthetic clicks, the
# clipboard between processes). Usage: xvfb-run-test.sh [--size WxH] command...
# The display is chosen by Xvfb itself, so tests running side by side never
# share one. Without Xvfb the command exits with 77 (skipped), or fails under
# TESS_REQUIRE_SERVICES=1 (tests/support/services.sh).
set -uo pipefail
source "$(dirname "$0")/../tests/support/services.sh"
size=1280x1024
if [ "${1:-}" = "--size" ]; then size=$2; shift 2; fi
command -v Xvfb >/dev/null 2>&1 || need_service "Xvfb (a virtual X display)" >&2
fifo_dir=$(mktemp -d)
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$fifo_dir"' EXIT
mkfifo "$fifo_dir/display"
Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset 3>"$fifo_dir/display" 2>/dev/null &
xvfb=$!
read -r -t 30 number <"$fifo_dir/display" || need_service "a running Xvfb (it did not start)" >&2
export DISPLAY=":$number"
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY
"$@"
