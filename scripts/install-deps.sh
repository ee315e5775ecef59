#!/usr/bin/env bash
# install-deps.sh [--check] [build|demo|all]: installs the Debian packages
# that the build (configure and compile everything, the tests' programs
# included), the demonstration (build + what vzcamd runs with) or everything
# (demo + what the tests drive or check with) needs, when run as root and
# any of them is missing. Otherwise, or with --check, it only reports and
# exits 1. The default is all.
set -euo pipefail
check=
if [ "${1:-}" = --check ]; then
  check=1
  shift
fi
build=(
  build-essential cmake ninja-build pkg-config ccache git python3
  libgtest-dev libgmock-dev libbenchmark-dev
  libpng-dev libasio-dev libcli11-dev libreadline-dev nlohmann-json3-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  libmicrohttpd-dev libxml2-dev libssl-dev libturbojpeg0-dev libcurl4-openssl-dev
  libgstrtspserver-1.0-dev libgstreamer-plugins-bad1.0-dev libnice-dev
)
# The elements vzcamd's video runs with: conversion, the RTP payloaders,
# the H.264 encoder, WebRTC and its ICE.
demo=(
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-ugly
  gstreamer1.0-plugins-bad gstreamer1.0-nice
)
# Real clients, checkers and tools of the tests, the fuzz stage's compiler.
tests=(
  clang clang-format libclang-rt-14-dev gstreamer1.0-tools
  python3-prometheus-client man-db groff-base
  onvif-tools libonvif-dev chromium ffmpeg iproute2 socat strace curl
)
case "${1:-all}" in
  build) packages=("${build[@]}") ;;
  demo) packages=("${build[@]}" "${demo[@]}") ;;
  all) packages=("${build[@]}" "${demo[@]}" "${tests[@]}") ;;
  *)
    echo "usage: $0 [--check] [build|demo|all]" >&2
    exit 2
    ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ -z "$check" ] && [ "$(id -u)" -eq 0 ]; then
  echo "installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  [ -n "$check" ] || echo "missing Debian packages (run as root to install): ${missing[*]}" >&2
  exit 1
fi
