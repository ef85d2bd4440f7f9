#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; does nothing when all are present.
set -euo pipefail

# What configuring and building need (the compilers, the libraries' headers, the word list the
# spelling dictionary is made from, Xvfb and xauth that the X11 tests run on).
build_packages=(
  g++ clang cmake ninja-build pkg-config ccache mold
  qt6-base-dev libgl-dev qt6-multimedia-dev qt6-webengine-dev libxcb1-dev
  zlib1g-dev libjpeg62-turbo-dev libpng-dev libgif-dev
  libavformat-dev libavutil-dev
  libgtest-dev libbenchmark-dev libxml2-dev libhunspell-dev
  libcurl4-openssl-dev libssl-dev libfontconfig-dev
  libfreexl-dev libsqlite3-dev
  libpulse-dev libfluidsynth-dev
  wamerican
  xvfb xauth
)
# What only running the program and the tests needs: the tools that make and check test files,
# fonts, the peers the network tests talk to, the X11 desktop, sound and the media plug-ins.
run_packages=(
  ffmpeg giflib-tools imagemagick netpbm libjpeg-turbo-progs poppler-utils
  fonts-liberation fonts-dejavu-core
  openssl python3 tinyproxy python3-pyftpdlib python3-aiosmtpd
  sqlite3 python3-xlwt python3-xlrd python3-dbf pxlib-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  # Qt Multimedia plays sound through PulseAudio's sink when a sound server runs.
  gstreamer1.0-pulseaudio pulseaudio pulseaudio-utils timgm6mb-soundfont
  x11-utils xdg-utils openbox xdotool
  # The key tests on X11 give the virtual screen a keyboard layout with AltGr (setxkbmap).
  x11-xkb-utils
  locales iproute2 hunspell-en-us
)

# --build: only what configuring and building need (./test.sh installs the rest while it builds).
if [ "${1:-}" = "--build" ]; then
  packages=("${build_packages[@]}")
  build_only=1
else
  packages=("${build_packages[@]}" "${run_packages[@]}")
  build_only=0
fi

trap 'status=$?; echo "install-deps: stopped: \"$BASH_COMMAND\" failed (status $status)" >&2; exit $status' ERR

# Whole outputs are captured before they are looked at: under pipefail a reader that leaves
# early (grep -q) can end the writer with SIGPIPE and fail the check.
missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  if [ "$status" != "install ok installed" ]; then
    missing+=("$p")
  fi
done

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  # dpkg's unsafe I/O leaves out its sync after every file it unpacks (thousands here); a power
  # cut during the install can leave a package to install again.
  $sudo apt-get install -y -qq --no-install-recommends -o Dpkg::Options::=--force-unsafe-io "${missing[@]}"
fi

if [ $build_only -eq 1 ]; then exit 0; fi

# The German locale that the date and number formatting tests read.
locales=$(locale -a 2>/dev/null || true)
if ! [[ $'\n'"$locales"$'\n' =~ $'\n'de_DE\.(utf8|UTF-8)$'\n' ]]; then
  echo "install-deps: generating the locale de_DE.UTF-8"
  $sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
