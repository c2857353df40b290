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
xvfb=""
trap '[ -n "$xvfb" ] && { kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; }' EXIT
# A display another X server was just leaving can be gone again at once: it
# is only used once it answers, and another is started otherwise.
start_display() {
  local fifo_dir
  fifo_dir=$(mktemp -d)
  mkfifo "$fifo_dir/display"
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset 3>"$fifo_dir/display" 2>/dev/null &
  xvfb=$!
  number=""
  read -r -t 30 number <"$fifo_dir/display"
  rm -rf "$fifo_dir"
  [ -n "$number" ] || return 1
  for _ in $(seq 1 20); do
    xdpyinfo -display ":$number" >/dev/null 2>&1 && return 0
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.25
  done
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  xvfb=""
  return 1
}
start_display || start_display || start_display || need_service "a running Xvfb (it did not start)" >&2
export DISPLAY=":$number"
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY
"$@"
