#!/usr/bin/env bash
# Installs everything needed to build, run and test Sorvi on Debian 12.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
  exec sudo -E bash "$0" "$@"
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends \
  build-essential cmake ninja-build pkg-config git clang libclang-rt-14-dev llvm mold \
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libqt6dbus6 libgl-dev \
  libssl-dev libicu-dev libgtest-dev libgmock-dev libbenchmark-dev \
  clang-format dbus dbus-x11 xvfb xauth xdotool xclip tzdata python3 nodejs util-linux systemd ca-certificates xdg-utils \
  fonts-dejavu-core fonts-noto-core fonts-noto-cjk libqrencode-dev libzxing-dev \
  qtkeychain-qt6-dev gnome-keyring libsecret-tools zip unzip \
  qt6-declarative-dev libtag1-dev libqt6sql6-sqlite libsqlite3-dev wavpack sox flac lame vorbis-tools opus-tools \
  >/dev/null
