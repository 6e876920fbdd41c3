#!/usr/bin/env bash
# Installs every Debian package the project needs. Safe to re-run: packages that
# are already installed are skipped, so a second run costs seconds.
set -euo pipefail

PACKAGES=(
  # build tools
  build-essential cmake ninja-build ccache pkg-config git
  clang libclang-rt-14-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # display, GL and the headless test display
  libsdl2-dev libepoxy-dev libegl-dev libgl-dev libgl1-mesa-dri libegl-mesa0 xvfb xauth
  # images, compression, text
  zlib1g-dev libpng-dev libjpeg62-turbo-dev libgif-dev libbz2-dev
  libjson-c-dev libfreetype-dev libutf8proc-dev libzip-dev
  # audio
  libvorbisidec-dev libogg-dev
  # network
  libcurl4-openssl-dev libssl-dev
  # physics, overlay, video
  libbox2d-dev libimgui-dev
  libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all ${#PACKAGES[@]} packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
