#!/usr/bin/env bash
# Sets up a Debian 12 machine for Quorvel and builds it: the packages, the
# configure step and the build. Safe to run again; it skips what is done.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUORVEL_BUILD_DIR:-$here/build}"

packages=(
    build-essential cmake pkg-config patch ccache
    juce-modules-source
    libasound2-dev libjack-jackd2-dev libcurl4-openssl-dev
    libfreetype-dev libfontconfig1-dev libx11-dev libxcomposite-dev libxcursor-dev libxext-dev
    libxinerama-dev libxrandr-dev libxrender-dev libgl1-mesa-dev libegl-dev libegl-mesa0 libgl1-mesa-dri
    libflac-dev libjpeg-dev libpng-dev zlib1g-dev libwebp-dev
    googletest libgtest-dev libgmock-dev
    xvfb xauth x11-utils imagemagick
    jackd2
    fonts-league-spartan fonts-b612 python3-fonttools
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo_cmd=""
    [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
    echo "Installing: ${missing[*]}"
    $sudo_cmd apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Compiler caches are shared between clones in other folders (CI builds a fresh
# clone each time): paths under the source folder are hashed as relative ones.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j"$(nproc)"
