#!/usr/bin/env bash
# The mail password through a real Secret Service: a private D-Bus session
# with gnome-keyring, a password stored by one process and read back by the
# next, and a settings file that does not hold it.
# Usage: mailsecret_test.sh <mailsecret tool>. Exit 77: skipped.
set -u
tool=$1
source "$(dirname "$0")/../support/services.sh"
for cmd in dbus-run-session dbus-send gnome-keyring-daemon; do
  command -v "$cmd" >/dev/null || need_service "$cmd (a Secret Service)"
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY
# The helper is built with the sanitizers; glib keeps its caches to the end.
export ASAN_OPTIONS=detect_leaks=0

dbus-run-session -- bash -c '
  tool=$1
  source "$2"
  # A keyring with a password of its own: an empty one would ask through a
  # prompt window, which a machine without a display cannot show. It runs in
  # the foreground of this shell so that it is ended by its own id; the
  # Secret Service is used only once it owns its bus name (else the bus would
  # start a second keyring of its own).
  printf "%s" "tessolan-test" | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  keyring=$!
  stop() { kill "$keyring" 2>/dev/null; wait "$keyring" 2>/dev/null; }
  trap stop EXIT
  owned=no
  for _ in $(seq 1 100); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
         string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; then
      owned=yes
      break
    fi
    sleep 0.05
  done
  if [ "$owned" != yes ] || ! "$tool" probe; then
    need_service "a Secret Service answering in the private session"
  fi
  "$tool" save "Geheim-42!" || { echo "FAIL: storing the settings"; exit 1; }
  got=$("$tool" load) || { echo "FAIL: loading the settings"; exit 1; }
  if [ "$got" != "Geheim-42!" ]; then echo "FAIL: read back \"$got\""; exit 1; fi
  settings="$XDG_CONFIG_HOME/Quorvex"
  grep -rq "anna" "$settings" || { echo "FAIL: the settings file was not written"; exit 1; }
  if grep -rq "Geheim" "$settings"; then echo "FAIL: the password is in the settings file"; exit 1; fi
  echo "password stored in the Secret Service and read back by a new process"
  "$tool" wipe "Wisch-7e57-Kennwort"
  case $? in
    0) echo "no freed block held the password" ;;
    77) echo "(no allocator hooks in this build: freed memory not checked)" ;;
    *) echo "FAIL: a copy of the password stayed in freed memory"; exit 1 ;;
  esac
' bash "$tool" "$(dirname "$0")/../support/services.sh" 2>&1 | grep -v "Failed to set fd limit"
exit "${PIPESTATUS[0]}"
