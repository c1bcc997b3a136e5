#!/usr/bin/env bash
# Installs every Debian package the project needs. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ccache
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  liblua5.1-0-dev lua5.1
  libboost-dev libboost-thread-dev libboost-program-options-dev libboost-date-time-dev
  libsqlite3-dev librapidxml-dev zlib1g-dev libfreeimage-dev libjpeg62-turbo-dev
  libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri libx11-dev libxext-dev
  libfreetype-dev fonts-dejavu-core xvfb xauth libcurl4-openssl-dev libssl-dev
  libtag1-dev libsndfile1-dev libphonenumber-dev
  libavformat-dev libavcodec-dev libswscale-dev
  clang libclang-rt-14-dev lld
  llvm-14  # the sanitizers' symbolizer, which clang only recommends
  unicode-data locales-all
  libgmime-3.0-dev  # test-only: the MIME reader's reference
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
