#!/usr/bin/env bash
# Sets everything up, builds and runs every test. Exits non-zero on any failure.
#
#   KYM_BUILD_DIR    the build folder (default: build)
#   KYM_BUILD_TYPE   the build type (default: Check, the test build: -O1 without debug
#                    information; RelWithDebInfo gives the program's release flags)
#   KYM_CMAKE_ARGS, KYM_CTEST_ARGS   more arguments for cmake and ctest
set -euo pipefail
cd "$(dirname "$0")"

# Each phase's time, for the run's log.
phase_start=$SECONDS
phase_done() {
  echo "test.sh: $1 took $((SECONDS - phase_start)) s"
  phase_start=$SECONDS
}

./scripts/install-deps.sh --build
phase_done "packages for the build"

# The packages only the tests use install while the build runs; the script waits for them
# before the tests, and before it ends in any case (an install is never cut short).
others_log=$(mktemp)
./scripts/install-deps.sh >"$others_log" 2>&1 &
others=$!
trap 'wait $others 2>/dev/null || true; rm -f "$others_log"' EXIT

. ./scripts/compilers.sh
build=${KYM_BUILD_DIR:-build}
jobs=$(nproc)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${KYM_BUILD_TYPE:-Check}" ${KYM_CMAKE_ARGS:-}
phase_done "configure"
cmake --build "$build" -j "$jobs"
phase_done "build"

others_status=0
wait $others || others_status=$?
cat "$others_log"
if [ $others_status -ne 0 ]; then
  echo "test.sh: installing the packages the tests use failed (status $others_status)" >&2
  exit $others_status
fi
phase_done "waiting for the packages the tests use"
cd "$build"
status=0
# Twice as many tests as processors: many of them wait on the programs and peers they start.
ctest --output-on-failure -j "$((jobs * 2))" ${KYM_CTEST_ARGS:-} || status=$?
phase_done "tests"
exit $status
