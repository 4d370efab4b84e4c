#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; quiet and quick
# when they are all present already.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  gcc-multilib g++-multilib
  libgtest-dev libgmock-dev googletest
  libicu-dev zlib1g-dev libssl-dev libcurl4-openssl-dev libjsoncpp-dev libboost-dev
  libxml2-dev
  libnewt0.52 libslang2 libpopt0 libnewt-dev libpopt-dev
  rpm rpm2cpio zip unzip binutils tmux cron attr python3 libxml2-utils
  util-linux coreutils locales tzdata passwd python3-croniter
  ca-certificates openssl python3-cryptography sudo iproute2
  clang libclang-rt-14-dev
  libfuse3-dev fuse3
  dkms kmod lsof
  dnf createrepo-c gnupg
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
