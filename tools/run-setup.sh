#!/usr/bin/env bash
# Called by ./run with the program folder as $1. When SANE finds no scanner on
# this machine, the program is pointed at the built-in test scanner shipped in
# <bin>/sane/: the file <bin>/sane.env then holds the SANE_CONFIG_DIR that
# ./run exports before it starts the program. With a real scanner the file is
# removed, so the machine's own SANE set-up applies.
set -euo pipefail
bin="$(cd "${1:?program folder}" && pwd)"
envfile="$bin/sane.env"
if command -v scanimage >/dev/null 2>&1 && timeout 60 scanimage -L 2>/dev/null | grep -q "^device "; then
  rm -f "$envfile"
  exit 0
fi
if [ -f "$bin/sane/dll.conf" ]; then
  echo "Kein Scanner gefunden: der eingebaute Testscanner wird verwendet." >&2
  printf 'SANE_CONFIG_DIR=%q\n' "$bin/sane" > "$envfile"
fi
