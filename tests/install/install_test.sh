#!/usr/bin/env bash
# install_test.sh BUILD CONSUMER_SOURCE LIBDIR CC: installs BUILD under a
# temporary prefix, checks the installed files, builds the consumer program
# through pkg-config and through find_package(vzcam), and runs both, and the
# installed vzcam, against the installed vzcamd with the simulated camera.
set -euo pipefail
build=$1 consumer=$2 libdir=$3 cc=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/vzcam-install.XXXXXX")
prefix=$work/prefix
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "install_test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || fail "cmake --install failed"

# What is installed, and where.
expected=(
  "$libdir/libvzcam.so" "$libdir/libvzcam.so.0" "$libdir/libvzcam.so.0.1.0"
  include/vzcam.h "$libdir/pkgconfig/vzcam.pc"
  "$libdir/cmake/vzcam/vzcamConfig.cmake" "$libdir/cmake/vzcam/vzcamConfigVersion.cmake"
  "$libdir/cmake/vzcam/vzcamTargets.cmake"
  bin/vzcam bin/vzcamd bin/vzcam-sim
  share/man/man1/vzcam.1 share/man/man1/vzcam-sim.1 share/man/man3/libvzcam.3
  share/man/man8/vzcamd.8
  share/bash-completion/completions/vzcam
  lib/systemd/system/vzcamd.service share/doc/vzcam/vzcamd.service.d/lan.conf
  etc/vzcamd/vzcamd.conf
  share/doc/vzcam/README.md share/doc/vzcam/server.md share/doc/vzcam/cli.md
)
for file in "${expected[@]}"; do
  [ -e "$prefix/$file" ] || fail "not installed: $file"
done
[ "$(readlink "$prefix/$libdir/libvzcam.so")" = libvzcam.so.0 ] || fail "development link"
[ "$(readlink "$prefix/$libdir/libvzcam.so.0")" = libvzcam.so.0.1.0 ] || fail "soname link"
found=$(find "$prefix" -name '*.a' -o -name '*_test' -o -name 'vzcamd_core*')
[ -z "$found" ] || fail "installed but internal: $found"
# The unit and its configuration: service_test.sh.

# Each manual page renders without a warning.
if command -v man >/dev/null; then
  for page in "$prefix"/share/man/man*/*; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man -l $(basename "$page"): $warnings"
  done
fi

# The consumer, once through pkg-config and once through the CMake package.
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
flags=$(pkg-config --cflags --libs vzcam) || fail "pkg-config does not know vzcam"
# shellcheck disable=SC2086
"$cc" -std=c11 -Wall -Wextra -Werror -o "$work/reader-pkgconfig" "$consumer/position_reader.c" \
  $flags || fail "build through pkg-config"
cmake -S "$consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" >"$work/consumer.log" 2>&1 || { cat "$work/consumer.log" >&2; fail "find_package(vzcam)"; }
cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1 || { cat "$work/consumer.log" >&2; fail "build through find_package"; }

# The installed server, with the simulated camera, on a free loopback port.
mkdir "$work/profile"
VZCAM_PROFILE_DIR=$work/profile "$prefix/bin/vzcamd" --camera sim --listen 127.0.0.1:0 \
  --log-level error >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
address=""
for _ in $(seq 100); do
  line=$(head -n 1 "$work/server.out")
  case $line in listening\ *) address=${line#listening }; break ;; esac
  kill -0 "$server_pid" 2>/dev/null || fail "vzcamd exited: $(cat "$work/server.err")"
  sleep 0.1
done
[ -n "$address" ] || fail "vzcamd gave no address within 10 s"

run_reader() {
  local output
  output=$("$@" "$address") || fail "$1 against $address failed"
  case $output in "handle 0 pan 0 tilt 0 zoom 0 panSpeed "*) ;; *) fail "$1 printed: $output" ;; esac
}
LD_LIBRARY_PATH=$prefix/$libdir run_reader "$work/reader-pkgconfig"
run_reader "$work/consumer/position_reader"
# The installed tool finds the installed library by itself.
env -u LD_LIBRARY_PATH "$prefix/bin/vzcam" --camera "$address" status >"$work/status.out" ||
  fail "installed vzcam status"
grep -q "control allowed" "$work/status.out" || fail "vzcam status: $(cat "$work/status.out")"

kill -TERM "$server_pid"
wait "$server_pid" || fail "vzcamd did not exit 0 on SIGTERM"
server_pid=""
echo "installed tree: files, manual pages, pkg-config and find_package consumers, vzcam: ok"
