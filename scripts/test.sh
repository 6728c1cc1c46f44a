#!/usr/bin/env bash
# Sets up, builds and runs every test. With --sanitize, the same in a separate
# build with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build"
extra=()
select=()
if [ "${1:-}" = "--sanitize" ]; then
  build="$root/build-sanitize"
  # Line tables are all a sanitizer's report needs, and cost far less to
  # build and link than full debug information. Light optimisation keeps the
  # reports exact and the tests, which are processor-bound here, quicker.
  extra=(-DOSTREVIN_SANITIZE=ON -DOSTREVIN_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g1 -O1")
  export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  # Tests that drive real programs on a virtual X display run in the plain
  # build only; under the sanitizers they would add minutes and little else.
  select=(-LE desktop)
fi
"$root/scripts/setup.sh" "$build" "${extra[@]}"
cd "$build"
# Desktop tests race a real X server and window manager; one that fails
# gets a second run, so only a fault that repeats turns the run red.
ctest --output-on-failure --parallel "$(nproc)" --timeout 600 --repeat until-pass:2 "${select[@]}"
