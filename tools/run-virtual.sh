#!/usr/bin/env bash
# Runs a program on a virtual display (Xvfb) when the machine has no screen:
# says so, writes a screenshot of the main window ("Tessolan 2000") to the
# file given once the window is up, and keeps the program running until it
# ends or this script is stopped. Usage: run-virtual.sh SCREENSHOT PROGRAM [ARGS...]
set -uo pipefail
shot=$1
shift
# Xvfb picks a free display itself. One that another X server was just
# leaving can be gone again at once: it is only used once it answers, and
# another is started otherwise.
start_display() {
  local fifo_dir
  fifo_dir=$(mktemp -d)
  mkfifo "$fifo_dir/display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$fifo_dir/display" 2>/dev/null &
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
  return 1
}
started=""
for _ in 1 2 3; do
  if start_display; then
    started=1
    break
  fi
done
if [ -z "$started" ]; then
  echo "The virtual display (Xvfb) did not start." >&2
  exit 1
fi
export DISPLAY=":$number"
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY
echo "No display found: Tessolan 2000 runs on the virtual display $DISPLAY (Xvfb)."

"$@" &
app=$!
cleanup() {
  kill "$app" 2>/dev/null
  wait "$app" 2>/dev/null
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
}
trap 'cleanup; exit 130' INT TERM

rm -f "$shot"
window=""
for _ in $(seq 1 240); do
  kill -0 "$app" 2>/dev/null || break
  window=$(xwininfo -root -tree 2>/dev/null | awk '/"Tessolan 2000": \("tessolan2"/ {print $1; exit}')
  [ -n "$window" ] && break
  sleep 0.5
done
if [ -n "$window" ]; then
  # Let the window paint its panes first.
  sleep 2
  if import -window "$window" "$shot" 2>/dev/null; then
    echo "Screenshot of the main window: $shot"
  else
    echo "The screenshot could not be taken." >&2
  fi
else
  echo "The main window did not appear." >&2
fi
echo "Tessolan 2000 keeps running on $DISPLAY; stop it with Ctrl+C."
wait "$app"
status=$?
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
exit "$status"
