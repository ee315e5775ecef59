#!/usr/bin/env bash
# Builds the project and runs every test: the normal build, then the address
# and undefined-behaviour sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
scripts/build.sh build
(cd build && ctest --output-on-failure -j"$jobs" --timeout 300)
scripts/build.sh build-asan -DVZCAM_SANITIZE=ON -DVZCAM_BENCH=OFF
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j"$jobs" --timeout 300)
