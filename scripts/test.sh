#!/usr/bin/env bash
# Builds the project and runs every test, in these stages:
#   format  clang-format --dry-run -Werror over every C and C++ file, and
#           the include style (scripts/include_style.py check);
#   normal  the normal build, every test;
#   clang   the clang build of the library and the programs with the lock
#           annotations checked (-Wthread-safety as an error);
#   asan    the address and undefined-behaviour sanitizer build, every test;
#   tsan    the thread sanitizer build, the tests that use threads (label "threads");
#   release the optimised build (Release, -O3) of the library and the programs
#           with warnings as errors, built only: -O3 inlines enough for GCC
#           to warn where the other builds do not;
#   fuzz    each libFuzzer target for FUZZ_SECONDS (default 60) on its seed corpus.
# STAGES="normal asan" (say) runs only those. Any failure or finding fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/install-clients.sh
jobs=$(nproc)
export CTEST_OUTPUT_ON_FAILURE=1

format() {
  git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
  python3 scripts/include_style.py check
}

normal() {
  scripts/build.sh build
  (cd build && ctest -j"$jobs" --timeout 300)
}

# Clang checks the thread-safety attributes (platform/thread_safety.h) at
# compile time. The annotations live in the library, so the checked build is
# the library and the programs; the tests run in the gcc stages, and the fuzz
# stage builds with clang as well. (Not named clang: the function would shadow
# the compiler for the rest of the script.)
clang_checked() {
  dir=build-clang
  if [ ! -f "$dir/build.ninja" ]; then
    CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVZCAM_WERROR=ON -DVZCAM_THREAD_SAFETY=ON -DVZCAM_BENCH=OFF -DBUILD_TESTING=OFF >/dev/null
  fi
  cmake --build "$dir" -j"$jobs"
}

# No tests and no benchmarks: what -O3 adds is warnings, and ccache keeps
# the rebuild to the files that changed.
release() {
  dir=build-release-check
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVZCAM_WERROR=ON \
      -DVZCAM_BENCH=OFF -DBUILD_TESTING=OFF >/dev/null
  fi
  cmake --build "$dir" -j"$jobs"
}

# The sanitizer builds keep line tables only (-g1): their reports name files
# and lines, and on two cores full debug information costs a quarter of
# their compile time and most of their link time.
line_tables=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")

# Leaks are matched against tests/sanitizers/lsan.supp, which names only the
# outside libraries' allocations kept for the life of the process. Their
# libraries keep no frame pointers, so allocation stacks are unwound in full
# (fast_unwind_on_malloc=0): a truncated stack would end at g_malloc and could
# not tell GLib's own allocations from ours.
asan() {
  scripts/build.sh build-asan -DVZCAM_SANITIZE=ON -DVZCAM_BENCH=OFF "${line_tables[@]}"
  (cd build-asan &&
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:fast_unwind_on_malloc=0 \
    LSAN_OPTIONS=suppressions=$PWD/../tests/sanitizers/lsan.supp:print_suppressions=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      ctest -j"$jobs" --timeout 300)
}

tsan() {
  scripts/build.sh build-tsan -DVZCAM_TSAN=ON -DVZCAM_BENCH=OFF "${line_tables[@]}"
  (cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest -j"$jobs" --timeout 300 -L threads)
}

fuzz() {
  scripts/fuzz.sh "${FUZZ_SECONDS:-60}"
}

for stage in ${STAGES:-format normal clang release asan tsan fuzz}; do
  start=$SECONDS
  echo "=== stage $stage"
  case $stage in
    format | normal | release | asan | tsan | fuzz) "$stage" ;;
    clang) clang_checked ;;
    *) echo "unknown stage $stage" >&2; exit 2 ;;
  esac
  echo "=== stage $stage: $((SECONDS - start)) s"
done
