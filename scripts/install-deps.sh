#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and runs with, when
# run as root and any of them is missing. Otherwise it only reports.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config ccache clang clang-format libclang-rt-14-dev git
  libgtest-dev libgmock-dev libbenchmark-dev
  libpng-dev libasio-dev libcli11-dev libreadline-dev nlohmann-json3-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-tools
  python3 python3-prometheus-client man-db groff-base
  libmicrohttpd-dev libxml2-dev libssl-dev libturbojpeg0-dev libcurl4-openssl-dev
  libgstrtspserver-1.0-dev gstreamer1.0-plugins-ugly
  gstreamer1.0-plugins-bad libgstreamer-plugins-bad1.0-dev gstreamer1.0-nice libnice-dev
  onvif-tools libonvif-dev chromium ffmpeg iproute2 socat strace curl
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  echo "installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "missing Debian packages (run as root to install): ${missing[*]}" >&2
  exit 1
fi
