#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Tavrel need.
# Does nothing when they are already present.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  qtbase5-dev qtmultimedia5-dev libqt5multimedia5-plugins
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  qtkeychain-qt5-dev libcurl4-openssl-dev libcpp-httplib-dev libspeechd-dev
  gnome-keyring libsecret-tools dbus xvfb xauth xdotool sox curl imagemagick
  clang libclang-rt-14-dev
  g++-mingw-w64-x86-64-posix
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
