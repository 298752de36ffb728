#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demonstration need.
# Quick when everything is there already: apt is only called for missing packages.
set -euo pipefail
packages=(cmake g++ make git pkg-config qt6-base-dev qt6-svg-dev libgtest-dev libgmock-dev clang-format
          libbenchmark-dev clang libclang-rt-14-dev xvfb xauth busybox-static cpio
          dpkg-dev can-utils lintian)
# The kernel test needs qemu; its recommended packages (firmware, GUI bits) are not wanted.
norecommends=(qemu-system-x86)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
missing_nr=()
for p in "${norecommends[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing_nr+=("$p")
done
if ((${#missing[@]} + ${#missing_nr[@]} == 0)); then
  exit 0
fi
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]} ${missing_nr[*]}"
$SUDO apt-get update -qq
export DEBIAN_FRONTEND=noninteractive
if ((${#missing[@]})); then $SUDO apt-get install -y -qq "${missing[@]}"; fi
if ((${#missing_nr[@]})); then $SUDO apt-get install -y -qq --no-install-recommends "${missing_nr[@]}"; fi
