#!/usr/bin/env bash
# Installs what morvalen needs on Debian, and nothing more.
#
#   scripts/setup.sh          the build's own needs: compiler, CMake, libtiff,
#                             libgeotiff (GeoTIFF corners), libimagequant
#                             (morvalen-palette's colour reduction), GDAL
#                             (morvalen-palette's reading of any raster)
#   scripts/setup.sh --tests  those, and what the tests use: GoogleTest, GDAL's
#                             reader with Python and NumPy (interoperability),
#                             clang with its sanitizer runtimes (fuzzing), man
#                             (the manual pages), dpkg-dev (the package),
#                             lintian (Debian's checks of the package),
#                             strace (system calls made to fail)
#   scripts/setup.sh --bench  the build's needs, and what bench/ uses: Google
#                             Benchmark, Python with GDAL and NumPy (inputs,
#                             chart comparisons), time (peak memory), valgrind
#                             (instruction counts)
#   scripts/setup.sh --windows
#                             what scripts/windows.sh uses: mingw-w64, wine,
#                             dpkg-dev (apt-get source), GoogleTest's sources,
#                             groff (the manual pages as text), zip, procps
#                             (pgrep, for tests/windows_interrupt.sh, which
#                             also needs --tests' gdal-bin)
#
# Packages already present are left as they are.
set -euo pipefail

packages=(cmake g++ make pkg-config libtiff-dev libgeotiff-dev libimagequant-dev libgdal-dev)
case "${1:-}" in
  "") ;;
  --tests)
    packages+=(libgtest-dev libgmock-dev gdal-bin python3-gdal python3-numpy clang libclang-rt-14-dev
      man-db groff-base dpkg-dev file lintian strace)
    ;;
  --bench)
    packages+=(libbenchmark-dev python3 gdal-bin python3-gdal python3-numpy time valgrind)
    ;;
  --windows)
    packages=(cmake make pkg-config dpkg-dev mingw-w64 wine wine64 googletest groff-base zip procps)
    ;;
  *) echo "usage: scripts/setup.sh [--tests | --bench | --windows]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

# As root there is no sudo to call (and often none installed).
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
