#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; does nothing when all are present.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config ccache mold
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
  libfluidsynth-dev timgm6mb-soundfont
  x11-utils
  python3 locales
  libxcb1-dev
  libcurl4-openssl-dev openssl python3 tinyproxy python3-pyftpdlib python3-aiosmtpd
  libfreexl-dev libsqlite3-dev sqlite3 python3-xlwt python3-xlrd python3-dbf pxlib-dev
  libfontconfig-dev libssl-dev
  xvfb xauth libxcb1-dev
  python3
  qt6-webengine-dev
  libfreexl-dev libsqlite3-dev sqlite3 python3-xlwt python3-xlrd python3-dbf pxlib-dev
  wamerican
  iproute2
  libhunspell-dev hunspell-en-us
  gstreamer1.0-libav xdg-utils openbox xdotool
  # The key tests on X11 give the virtual screen a keyboard layout with AltGr (setxkbmap).
  x11-xkb-utils
  # Qt Multimedia plays sound through PulseAudio's sink when a sound server runs.
  gstreamer1.0-pulseaudio
)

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

# The German locale that the date and number formatting tests read.
locales=$(locale -a 2>/dev/null || true)
if ! [[ $'\n'"$locales"$'\n' =~ $'\n'de_DE\.(utf8|UTF-8)$'\n' ]]; then
  echo "install-deps: generating the locale de_DE.UTF-8"
  $sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
