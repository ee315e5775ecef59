#!/usr/bin/env bash
# The main job: builds what the demonstration needs (the library, vzcam and
# vzcamd) and runs `vzcam demo`. One line per stage, with its time; a build
# that fails shows its own output.
set -euo pipefail
cd "$(dirname "$0")/.."
stage() { printf '%-44s' "$1" >&2; stage_start=$SECONDS; }
done_stage() { echo " done, $((SECONDS - stage_start)) s" >&2; }
run_quietly() {
  local log
  log=$(mktemp)
  if ! "$@" >"$log" 2>&1; then
    echo " failed:" >&2
    cat "$log" >&2
    rm -f "$log"
    exit 1
  fi
  rm -f "$log"
}

stage "[1/3] checking Debian packages"
run_quietly scripts/install-deps.sh
done_stage
stage "[2/3] configuring (build/)"
if [ ! -f build/build.ninja ]; then
  run_quietly cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVZCAM_WERROR=ON
fi
done_stage
stage "[3/3] building vzcam, vzcamd and vzcam-sim on $(nproc) cores"
run_quietly cmake --build build -j"$(nproc)" --target vzcam_cli vzcamd vzcam-sim
done_stage
exec build/tools/vzcam/vzcam demo "$@"
