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

# Qt gives every window without a title of its own the program's name, so
# the title alone does not tell the main window: it is the program's window
# titled "Tessolan 2000" that is shown, no popup (override-redirect) and no
# dialog (transient for another window), at least as large as the minimum
# size it asks for.
main_window() {
  local id info props w h min_w min_h
  for id in $(xwininfo -root -children 2>/dev/null | awk '/"Tessolan 2000": \("tessolan2"/ {print $1}'); do
    info=$(xwininfo -id "$id" 2>/dev/null) || continue
    grep -q "Map State: IsViewable" <<<"$info" || continue
    grep -q "Override Redirect State: no" <<<"$info" || continue
    props=$(xprop -id "$id" WM_TRANSIENT_FOR WM_NORMAL_HINTS 2>/dev/null) || continue
    grep -q "WM_TRANSIENT_FOR(WINDOW): window id" <<<"$props" && continue
    w=$(awk '/^ *Width:/ {print $2}' <<<"$info")
    h=$(awk '/^ *Height:/ {print $2}' <<<"$info")
    read -r min_w min_h < <(sed -n 's/.*program specified minimum size: \([0-9]*\) by \([0-9]*\).*/\1 \2/p' <<<"$props")
    [ "${w:-0}" -ge "${min_w:-1}" ] && [ "${h:-0}" -ge "${min_h:-1}" ] || continue
    echo "$id $w $h"
    return 0
  done
  return 1
}

# The screenshot is taken once the main window stands at the same size on
# two looks in a row and shows more than a blank page's few colours (its
# panes painted).
rm -f "$shot"
grab="${shot%.*}.part.png"
taken=""
last=""
for _ in $(seq 1 480); do
  kill -0 "$app" 2>/dev/null || break
  if found=$(main_window); then
    read -r window _ <<<"$found"
    if [ "$found" = "$last" ] && import -window "$window" "$grab" 2>/dev/null \
       && [ "$(convert "$grab" -format "%k" info: 2>/dev/null || echo 0)" -gt 16 ]; then
      mv -f "$grab" "$shot"
      taken=1
      break
    fi
    last=$found
  else
    last=""
  fi
  sleep 0.25
done
rm -f "$grab"
if [ -n "$taken" ]; then
  echo "Screenshot of the main window: $shot"
elif [ -n "$last" ]; then
  echo "The screenshot could not be taken." >&2
else
  echo "The main window did not appear." >&2
fi
echo "Tessolan 2000 keeps running on $DISPLAY; stop it with Ctrl+C."
wait "$app"
status=$?
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
exit "$status"
