#!/bin/bash
# Installs what building and testing the project needs, from Debian's packages.
# Run as root (or through sudo); quiet when everything is already there.
set -euo pipefail
packages=(cmake make g++ pkg-config libsfml-dev libgtest-dev libgmock-dev libv4l-dev libswscale-dev libbenchmark-dev clang libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
SUDO=; [ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=600 "${missing[@]}"
