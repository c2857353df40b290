# Sourced by shell tests that need a real component (see TESS_NEED_SERVICE in
# testsupport.h): "need_service <what>" ends the test as skipped (exit 77,
# the tests' SKIP_RETURN_CODE), or as failed where the environment holds
# TESS_REQUIRE_SERVICES=1, as .ci/run sets it.
need_service() {
  if [ "${TESS_REQUIRE_SERVICES:-}" = 1 ]; then
    echo "FAIL: missing $1 (TESS_REQUIRE_SERVICES=1: a real component must not be skipped)"
    exit 1
  fi
  echo "SKIP: missing $1"
  exit 77
}
