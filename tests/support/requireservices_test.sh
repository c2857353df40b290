#!/usr/bin/env bash
# The switch that turns a missing real component into a failure: a printer
# test program run without a CUPS scheduler skips its printer tests, and fails
# them under TESS_REQUIRE_SERVICES=1; the shell tests' helper and the virtual
# display's runner do the same.
# Usage: requireservices_test.sh <printer test program>
set -u
program=$1
here=$(dirname "$0")
status=0
fail() { echo "FAIL: $*"; status=1; }

(unset TESS_REQUIRE_SERVICES; source "$here/services.sh"; need_service "a test service") >/dev/null
[ $? -eq 77 ] || fail "need_service does not skip without the switch"
(export TESS_REQUIRE_SERVICES=1; source "$here/services.sh"; need_service "a test service") >/dev/null
[ $? -eq 1 ] || fail "need_service does not fail under TESS_REQUIRE_SERVICES=1"

# The virtual display's runner on a machine without Xvfb.
nox=$(mktemp -d)
trap 'rm -rf "$nox"' EXIT
ln -s "$(command -v dirname)" "$nox/dirname"
env -u TESS_REQUIRE_SERVICES PATH="$nox" /bin/bash "$here/../../tools/xvfb-run-test.sh" true 2>/dev/null
[ $? -eq 77 ] || fail "xvfb-run-test.sh does not skip without Xvfb"
TESS_REQUIRE_SERVICES=1 PATH="$nox" /bin/bash "$here/../../tools/xvfb-run-test.sh" true 2>/dev/null
[ $? -eq 1 ] || fail "xvfb-run-test.sh does not fail without Xvfb under TESS_REQUIRE_SERVICES=1"

# A scheduler address where nothing answers: no queue at all.
export CUPS_SERVER=/nonexistent/cups.sock QT_QPA_PLATFORM=offscreen
out=$(env -u TESS_REQUIRE_SERVICES "$program" 2>&1)
rc=$?
[ $rc -eq 0 ] || fail "without the switch the printer tests exit with $rc"
grep -q "\[  SKIPPED \]" <<<"$out" || fail "without the switch nothing was skipped"
out=$(TESS_REQUIRE_SERVICES=1 "$program" 2>&1)
rc=$?
[ $rc -ne 0 ] || fail "under TESS_REQUIRE_SERVICES=1 the printer tests passed without a printer"
grep -q "\[  SKIPPED \]" <<<"$out" && fail "under TESS_REQUIRE_SERVICES=1 a printer test was skipped"
grep -q "missing the CUPS queue" <<<"$out" || fail "the failure does not name the missing queue"
[ $status -eq 0 ] && echo "missing services skip by default and fail under TESS_REQUIRE_SERVICES=1"
exit $status
