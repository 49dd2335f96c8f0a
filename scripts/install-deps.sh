#!/bin/bash
# Installs what building and testing the project needs, from Debian's packages.
# Run as root (or through sudo); quiet when everything is already there.
set -euo pipefail
# shellcheck source=lib/common.sh
source "$(dirname "$0")/lib/common.sh"
# python3: the script tests, and the checks of what the VM ran. scdoc: the man pages.
need_packages cmake make g++ pkg-config libsfml-dev libgtest-dev libgmock-dev libv4l-dev \
    libswscale-dev libbenchmark-dev python3 scdoc
