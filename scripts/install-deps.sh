#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; does nothing when all are present.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config ccache
  qt6-base-dev libgl-dev
  zlib1g-dev libjpeg62-turbo-dev libpng-dev
  libavformat-dev libavutil-dev ffmpeg
  libgtest-dev libbenchmark-dev libxml2-dev libgif-dev
  giflib-tools imagemagick netpbm libjpeg-turbo-progs poppler-utils
  fonts-liberation fonts-dejavu-core
  xvfb xauth
  libcurl4-openssl-dev openssl python3 tinyproxy python3-pyftpdlib python3-aiosmtpd
  qt6-multimedia-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  libpulse-dev pulseaudio pulseaudio-utils
  libfontconfig-dev libssl-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
