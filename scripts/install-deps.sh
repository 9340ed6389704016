#!/usr/bin/env bash
# Installs every build and test dependency from Debian packages.
# Does nothing when all of them are present; uses sudo when not run as root.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libfreeimage-dev libtinyxml-dev
  juce-modules-source
  libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev
  libfreetype-dev libpng-dev libjpeg-dev
  libglew-dev libftgl-dev libglu1-mesa-dev libgl1-mesa-dri
  xvfb xauth x11-utils fonts-dejavu-core xdotool imagemagick
  clang libclang-rt-14-dev
  curl python3 python3-numpy
  libhdf5-dev
  wrk
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
