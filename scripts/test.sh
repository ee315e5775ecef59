#!/usr/bin/env bash
# Builds the project and runs every test, in four stages:
#   1. the normal build, every test;
#   2. the address and undefined-behaviour sanitizer build, every test;
#   3. the thread sanitizer build, the tests that use threads (label "threads");
#   4. each libFuzzer target for FUZZ_SECONDS (default 60) on its seed corpus.
# STAGES="normal asan tsan fuzz" chooses stages. Any failure or finding fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
stages=${STAGES:-normal asan tsan fuzz}
export CTEST_OUTPUT_ON_FAILURE=1

stage() {
  local name=$1; shift
  local start=$SECONDS
  echo "=== stage $name"
  "$@"
  echo "=== stage $name: $((SECONDS - start)) s"
}

run_ctest() {
  local dir=$1; shift
  (cd "$dir" && ctest -j"$jobs" --timeout 300 "$@")
}

for s in $stages; do
  case $s in
    normal)
      stage normal bash -c "scripts/build.sh build && $(declare -f run_ctest); jobs=$jobs run_ctest build" ;;
    asan)
      stage asan bash -c "scripts/build.sh build-asan -DVZCAM_SANITIZE=ON -DVZCAM_BENCH=OFF && \
        export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 && \
        $(declare -f run_ctest); jobs=$jobs run_ctest build-asan" ;;
    tsan)
      stage tsan bash -c "scripts/build.sh build-tsan -DVZCAM_TSAN=ON -DVZCAM_BENCH=OFF && \
        export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 && \
        $(declare -f run_ctest); jobs=$jobs run_ctest build-tsan -L threads" ;;
    fuzz)
      stage fuzz scripts/fuzz.sh "${FUZZ_SECONDS:-60}" ;;
    *) echo "unknown stage $s" >&2; exit 2 ;;
  esac
done
