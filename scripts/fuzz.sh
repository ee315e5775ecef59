#!/usr/bin/env bash
# fuzz.sh [SECONDS]: builds the libFuzzer targets with clang and runs each for
# SECONDS (default 60) on its committed seed corpus. A finding fails.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
dir=build-fuzz
if [ ! -f "$dir/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVZCAM_FUZZ=ON -DVZCAM_BENCH=OFF -DVZCAM_WERROR=ON >/dev/null
fi
cmake --build "$dir" --target fuzz_all -j"$(nproc)"
# Scratch space on tmpfs where there is one (the profile target syncs every
# write); each target gets a profile directory of its own.
scratch=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'rm -rf "$scratch"' EXIT
artifacts=$dir/artifacts
mkdir -p "$artifacts"
status=0
pids=()
names=()
for target in "$dir"/tests/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  seeds=tests/fuzz/corpus/${name#fuzz_}
  work=$scratch/$name
  mkdir -p "$work/corpus" "$work/profile"
  cp -r "$seeds"/. "$work/corpus"/ 2>/dev/null || true
  VZCAM_PROFILE_DIR=$work/profile "$target" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/$name-" \
    "$work/corpus" >"$dir/$name.log" 2>&1 &
  pids+=($!)
  names+=("$name")
  # As many at once as there are cores: each target runs on one thread,
  # apart from the in-process servers' short bursts.
  if [ ${#pids[@]} -ge "$(nproc)" ]; then
    for i in "${!pids[@]}"; do
      wait "${pids[$i]}" || { echo "FUZZ FINDING: ${names[$i]} (see $dir/${names[$i]}.log and $artifacts)"; tail -40 "$dir/${names[$i]}.log"; status=1; }
    done
    pids=(); names=()
  fi
done
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || { echo "FUZZ FINDING: ${names[$i]} (see $dir/${names[$i]}.log and $artifacts)"; tail -40 "$dir/${names[$i]}.log"; status=1; }
done
for log in "$dir"/fuzz_*.log; do
  [ -f "$log" ] && echo "$(basename "$log" .log): $(grep -E 'stat::number_of_executed_units' "$log" | awk '{print $2}') runs"
done
exit $status
