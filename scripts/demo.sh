#!/usr/bin/env bash
# The main job: builds what the demonstration needs (the library, vzcam,
# vzcamd and vzcam-sim) and runs `vzcam demo`. One line per stage, with its
# time; the build's progress shown on that line. Only the packages of the
# build and of the demonstration are checked (scripts/install-deps.sh
# demo); those the tests need beside them are scripts/test.sh's. What the
# package manager or a failing build says is shown.
set -euo pipefail
cd "$(dirname "$0")/.."
label=
stage() {
  label=$1
  printf '%-52s' "$label" >&2
  stage_start=$SECONDS
}
done_stage() { echo " done, $((SECONDS - stage_start)) s" >&2; }
failed() {
  echo " failed:" >&2
  cat "$1" >&2
  rm -f "$1"
  exit 1
}
run_quietly() {
  local log
  log=$(mktemp)
  "$@" >"$log" 2>&1 || failed "$log"
  rm -f "$log"
}
# Ninja's "[N/M] ..." lines, as the count alone at the end of the stage's
# line, where standard error is a terminal that can write over it.
run_with_progress() {
  local log status
  log=$(mktemp)
  set +e
  "$@" 2>&1 | tee "$log" | while IFS= read -r line; do
    case $line in
      \[*/*\]*) [ ! -t 2 ] || printf '\r%-52s%s' "$label" "${line%%]*}]" >&2 ;;
    esac
  done
  status=${PIPESTATUS[0]}
  set -e
  [ ! -t 2 ] || printf '\r%-52s%-12s\r%-52s' "$label" "" "$label" >&2
  [ "$status" -eq 0 ] || failed "$log"
  rm -f "$log"
}

stage "[1/3] Debian packages of the build and the demo"
if ! scripts/install-deps.sh --check demo; then
  echo >&2
  scripts/install-deps.sh demo
  printf '%-52s' "$label" >&2
fi
done_stage
stage "[2/3] configuring (build/)"
if [ ! -f build/build.ninja ]; then
  run_quietly cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVZCAM_WERROR=ON
fi
done_stage
stage "[3/3] building vzcam, vzcamd, vzcam-sim ($(nproc) cores)"
run_with_progress cmake --build build -j"$(nproc)" --target vzcam_cli vzcamd vzcam-sim
done_stage
exec build/tools/vzcam/vzcam demo "$@"
