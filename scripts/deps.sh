#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the program need, when any is missing.
set -euo pipefail

VELMAR_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config lld
  qt6-base-dev qt6-serialport-dev qtkeychain-qt6-dev libgl-dev
  zlib1g-dev libdeflate-dev libpng-dev libjpeg-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev openssl
  clang-14 libclang-rt-14-dev
  xvfb xauth iproute2
  ffmpeg
  imagemagick
)

velmar_install_deps() {
  local missing=()
  for p in "${VELMAR_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
}
