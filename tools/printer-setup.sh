#!/usr/bin/env bash
# A printer for ./run on a fresh machine: starts the CUPS scheduler when it
# does not run and adds the cups-pdf queue "PDF" when CUPS has no queue.
exec "$(dirname "$0")/test-services.sh"
