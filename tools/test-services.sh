#!/usr/bin/env bash
# Services the tests talk to for real: the CUPS scheduler with a cups-pdf
# queue named "PDF" when CUPS has no queue at all. The queue prints into files
# on this machine and is not shared on the network. Works as root on a fresh
# machine without systemd; does nothing when everything already runs.
set -uo pipefail

cups_answers() { lpstat -r >/dev/null 2>&1 && lpstat -r 2>/dev/null | grep -q "is running"; }

if ! cups_answers; then
  if [ "$(id -u)" -eq 0 ] && [ -x /usr/sbin/cupsd ]; then
    mkdir -p /run/cups /var/spool/cups /var/cache/cups /var/log/cups
    /usr/sbin/cupsd >/dev/null 2>&1 || true
    for _ in $(seq 1 50); do
      cups_answers && break
      sleep 0.1
    done
  fi
fi

if ! cups_answers; then
  echo "test-services: the CUPS scheduler is not running; printer tests will skip" \
       "(and fail under TESS_REQUIRE_SERVICES=1)" >&2
  exit 0
fi

if ! lpstat -v 2>/dev/null | grep -q "device for"; then
  model=$(lpinfo -m 2>/dev/null | awk 'tolower($0) ~ /cups-pdf/ && /_opt/ {print $1; exit}')
  [ -n "$model" ] || model=$(lpinfo -m 2>/dev/null | awk 'tolower($0) ~ /pdf/ {print $1; exit}')
  if [ -n "$model" ]; then
    lpadmin -p PDF -E -v cups-pdf:/ -m "$model" -o printer-is-shared=false >/dev/null 2>&1 \
      || echo "test-services: could not add the cups-pdf queue PDF" >&2
  else
    echo "test-services: no cups-pdf printer model found" >&2
  fi
fi
# A "PDF" queue on cups-pdf is ours (added by an earlier run, perhaps shared
# then): nobody on the network may print into this machine's files.
if lpstat -v PDF 2>/dev/null | grep -q "cups-pdf:/" &&
   ! lpoptions -p PDF 2>/dev/null | grep -q "printer-is-shared=false"; then
  lpadmin -p PDF -o printer-is-shared=false >/dev/null 2>&1 \
    || echo "test-services: could not stop sharing the queue PDF" >&2
fi
exit 0
