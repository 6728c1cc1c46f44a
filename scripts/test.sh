#!/usr/bin/env bash
# Sets up, builds and runs every test. With --sanitize, the same in a separate
# build with AddressSanitizer and UndefinedBehaviorSanitizer. With --both, the
# plain run and then the sanitizer run, as CI does them.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

plain_build="$root/build"
sanitize_build="$root/build-sanitize"
# Line tables are all a sanitizer's report needs, and cost far less to build
# and link than full debug information. Light optimisation keeps the reports
# exact and the tests, which are processor-bound here, quicker.
sanitize_args=(-DOSTREVIN_SANITIZE=ON -DOSTREVIN_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g1 -O1")

run_tests() {
  local build="$1" kind="$2"
  shift 2
  cd "$build"
  # CTest starts the longest tests first when it knows how long each took;
  # a fresh build learns that from an earlier run's times, kept in tests/costs
  # (copy Testing/Temporary/CTestCostData.txt there when they change much).
  local costs="$build/Testing/Temporary/CTestCostData.txt"
  if [ ! -f "$costs" ] && [ -f "$root/tests/costs/$kind.txt" ]; then
    mkdir -p "$(dirname "$costs")"
    cp "$root/tests/costs/$kind.txt" "$costs"
  fi
  # Desktop tests race a real X server and window manager; one that fails
  # gets a second run, so only a fault that repeats turns the run red.
  ctest --output-on-failure --parallel "$(nproc)" --timeout 600 --repeat until-pass:2 "$@"
}

run_sanitized_tests() {
  export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  # Tests that drive real programs on a virtual X display run in the plain
  # build only; under the sanitizers they would add minutes and little else.
  run_tests "$sanitize_build" sanitize -LE desktop
}

case "${1:-}" in
  --sanitize)
    "$root/scripts/setup.sh" "$sanitize_build" "${sanitize_args[@]}"
    run_sanitized_tests
    ;;
  --both)
    "$root/scripts/setup.sh" "$plain_build"
    # Many plain tests wait on X servers and programs rather than compute, so
    # the sanitizer build fills the idle processors meanwhile. It runs at the
    # lowest priority, so the tests, whose bounds are in wall time, lose no
    # processor time to it.
    log="$sanitize_build.log"
    mkdir -p "$sanitize_build"
    nice -n 19 "$root/scripts/setup.sh" "$sanitize_build" "${sanitize_args[@]}" >"$log" 2>&1 &
    sanitize_setup=$!
    status=0
    (run_tests "$plain_build" plain) || status=$?
    if ! wait "$sanitize_setup"; then
      tail -n 200 "$log"
      echo "ostrevin: the sanitizer build failed (whole log: $log)" >&2
      exit 1
    fi
    if [ "$status" -ne 0 ]; then
      exit "$status"
    fi
    run_sanitized_tests
    ;;
  "")
    "$root/scripts/setup.sh" "$plain_build"
    run_tests "$plain_build" plain
    ;;
  *)
    echo "usage: scripts/test.sh [--sanitize | --both]" >&2
    exit 2
    ;;
esac
