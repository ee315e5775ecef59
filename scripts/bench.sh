#!/usr/bin/env bash
# Runs every benchmark of the project in an optimised build and writes
# docs/performance.md: each figure with its baseline from the same run, the
# ratio, the goal, and the machine's core count.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
dir=build-release
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVZCAM_WERROR=ON -DBUILD_TESTING=OFF \
    -DVZCAM_BENCH=ON >/dev/null
fi
cmake --build "$dir" -j"$(nproc)"
out=$dir/bench-results
rm -rf "$out" && mkdir -p "$out"
export VZCAM_PROFILE_DIR
VZCAM_PROFILE_DIR=$(mktemp -d)
trap 'rm -rf "$VZCAM_PROFILE_DIR"' EXIT
# The machine's load beside the figures: the run shares the machine.
cut -d' ' -f1-3 /proc/loadavg >"$out/load-before"
# BENCH_CPUS=8-14 pins every benchmark (and the servers and workers it
# starts) to those cores, away from other work on a shared machine. Within
# them the video benchmarks put vzcamd (or the bare pipeline measured as
# its baseline) on BENCH_SERVER_CPUS and their viewers, players and
# browsers on BENCH_CLIENT_CPUS, e.g. BENCH_CPUS=12-14 BENCH_SERVER_CPUS=12
# BENCH_CLIENT_CPUS=13,14.
pin=()
if [ -n "${BENCH_CPUS:-}" ]; then
  pin=(taskset -c "$BENCH_CPUS")
  echo "$BENCH_CPUS" >"$out/pinned"
fi
for program in $(find "$dir/bench" -type f -executable -name '*bench*' | sort); do
  name=$(basename "$program")
  echo "running $name" >&2
  "${pin[@]}" "$program" --benchmark_format=console --benchmark_out="$out/$name.json" \
    --benchmark_out_format=json >"$out/$name.txt" 2>&1 || { cat "$out/$name.txt"; exit 1; }
done
cut -d' ' -f1-3 /proc/loadavg >"$out/load-after"
python3 scripts/bench_report.py "$out" docs/performance.md
echo "wrote docs/performance.md" >&2
