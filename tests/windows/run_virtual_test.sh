#!/usr/bin/env bash
# Starts the program as ./run does on a machine without a screen, waits for
# the screenshot, checks it shows a window and not a blank image, and stops
# the program. Private folders and SANE's test backend keep the machine's
# own settings out of it.
set -uo pipefail
runner=$1
program=$2
source "$(dirname "$0")/../support/services.sh"
for cmd in Xvfb import xwininfo; do
  command -v "$cmd" >/dev/null || need_service "$cmd (a virtual display and its screenshot)"
done
lpstat -v 2>/dev/null | grep -q "device for" || need_service "a CUPS queue (tools/test-services.sh starts one)"
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/user" "$work/config" "$work/cwd"
bin=$(dirname "$program")
export TESSOLAN_USER_FOLDER="$work/user" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/user"
export SANE_CONFIG_DIR="$bin/sane"
export ASAN_OPTIONS=detect_leaks=0
cd "$work/cwd"
shot="$work/shot.png"
"$runner" "$shot" "$program" >"$work/out" 2>&1 &
pid=$!
# The runner says when the screenshot is written, or that it could not be.
for _ in $(seq 1 600); do
  grep -q -e "Screenshot of the main window" -e "did not appear" -e "could not be taken" "$work/out" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.25
done
cat "$work/out"
grep -q "No display found" "$work/out" || { echo "the runner did not say it uses a virtual display" >&2; exit 1; }
grep -q "Screenshot of the main window: $shot" "$work/out" || { echo "no screenshot named" >&2; exit 1; }
[ -s "$shot" ] || { echo "no screenshot written" >&2; exit 1; }
size=$(identify -format "%w %h" "$shot")
read -r w h <<<"$size"
[ "$w" -ge 640 ] && [ "$h" -ge 480 ] || { echo "screenshot of $size is no main window" >&2; exit 1; }
colours=$(convert "$shot" -format "%k" info:)
[ "$colours" -gt 16 ] || { echo "blank screenshot ($colours colours)" >&2; exit 1; }
kill -0 "$pid" 2>/dev/null || { echo "the program did not keep running" >&2; exit 1; }
echo "screenshot $size with $colours colours"
