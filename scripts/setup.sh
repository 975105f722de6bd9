#!/usr/bin/env bash
# Installs what building and testing morvalen needs on Debian: libtiff's
# headers, and GDAL's reader with Python and NumPy for the interoperability
# tests, clang with its sanitizer runtimes for the fuzz harnesses, and man
# for checking the manual page.
# Packages already present are left as they are.
set -euo pipefail

packages=(libtiff-dev pkg-config cmake g++ libgtest-dev libgmock-dev gdal-bin python3-gdal python3-numpy
  clang libclang-rt-14-dev man-db groff-base)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
