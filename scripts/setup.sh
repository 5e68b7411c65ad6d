#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Mossferry needs.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git
  # libraries of the core
  libsimdjson-dev libcurl4-openssl-dev libexpat1-dev libpcre2-dev libutf8proc-dev
  libssl-dev libsecret-1-dev libspng-dev libturbojpeg0-dev
  # the headless browser that captures pages
  chromium
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  # the tiler benchmark compares against ImageMagick
  imagemagick
  # a real Secret Service for the keychain tests
  dbus dbus-x11 gnome-keyring
)

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update
  $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
