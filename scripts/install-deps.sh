#!/usr/bin/env bash
# Installs the Debian packages needed to build, run and test the program.
set -euo pipefail
pkgs=(
  build-essential cmake ninja-build ccache pkg-config lld
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  qt6-base-dev libgl-dev
  libasound2-dev libxml2-dev libxml2-utils libzip-dev zlib1g-dev libjpeg-dev libicu-dev
  libudev-dev libsystemd-dev
  pulseaudio pulseaudio-utils libasound2-plugins
  python3 python3-numpy python3-scipy
  dbus-daemon
  libfftw3-dev
  fonts-dejavu-core
  nlohmann-json3-dev
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
