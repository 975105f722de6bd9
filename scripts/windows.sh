#!/usr/bin/env bash
# Builds morvalen, morvalen-palette and morvalen-set as Windows programs,
# on Debian.
#
#   scripts/windows.sh           installs mingw-w64 and wine, builds the
#                                libraries from Debian's source packages,
#                                builds the programs and packs the zip
#                                (build-windows/morvalen-<version>-windows-x86_64.zip)
#   scripts/windows.sh --tests   the same, and the test suite built too
#                                (ctest --test-dir build-windows/build runs
#                                it under wine)
#
# The libraries (zlib, libdeflate, libjpeg-turbo, libtiff, libgeotiff,
# libimagequant) are built static once, into build-windows/deps, and taken
# from there while that folder is there. PROJ is left out: the Windows
# programs convert the grids they know without its database, as the Linux
# ones do where libproj is not installed.
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
tests=OFF
case "${1:-}" in
  "") ;;
  --tests) tests=ON ;;
  *) echo "usage: scripts/windows.sh [--tests]" >&2; exit 2 ;;
esac
jobs=${MORVALEN_JOBS:-$(nproc)}
out=$source/build-windows
deps=$out/deps
prefix=$deps/prefix
toolchain=$source/cmake/mingw-w64-x86_64.cmake
host=x86_64-w64-mingw32

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
"$source/scripts/setup.sh" --windows

# apt-get source needs deb-src lines: those of the system's own deb lines,
# and on bookworm those of trixie as well, whose versions are taken where a
# mirror lacks bookworm's files of a package (libgeotiff on some).
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
list=/etc/apt/sources.list.d/morvalen-windows-src.sources
if [ ! -e "$list" ]; then
  {
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -e "$f" ] || continue
      awk 'BEGIN { RS = ""; ORS = "\n\n" } /(^|\n)Types:[^\n]*deb( |\n|$)/ && /debian/ {
          sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' "$f"
    done
    if [ "$codename" = bookworm ]; then
      printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: trixie\nComponents: main\n'
      printf 'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n'
    fi
  } | "${sudo[@]}" tee "$list" >/dev/null
  # And the one-line form of the older sources.list.
  if grep -q '^deb ' /etc/apt/sources.list 2>/dev/null; then
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list | "${sudo[@]}" tee "${list%.sources}.list" >/dev/null
  fi
  "${sudo[@]}" apt-get update -qq
fi

source_versions() {
  apt-cache madison "$1" | awk -F' [|] ' -v rel="$codename" '$3 ~ / Sources$/ {
      split($3, where, " "); suite = where[2]; sub("/.*", "", suite)
      print (suite == rel || index(suite, rel "-") == 1 ? 0 : 1), $2 }' |
    sort -k1,1n -k2,2Vr | awk '{ print $2 }'
}

# A Debian source package, unpacked with its patches, into deps/src/NAME.
unpack() {
  local name=$1
  [ -d "$deps/src/$name" ] && return 0
  mkdir -p "$deps/src/download-$name"
  # This release's versions first, newest first, then any other release's
  # the sources list has: a mirror may lack one version's files.
  local version ok=no
  for version in $(source_versions "$name"); do
    if (cd "$deps/src/download-$name" && apt-get source -qq "$name=$version" >/dev/null 2>&1); then
      ok=yes
      break
    fi
    rm -rf "${deps:?}/src/download-$name"/*
  done
  if [ $ok = no ]; then
    echo "apt-get source $name: no version of it could be fetched" >&2
    exit 1
  fi
  local tree
  tree=$(find "$deps/src/download-$name" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  mv "$tree" "$deps/src/$name"
  rm -rf "$deps/src/download-$name"
}

# A failed step of a library's build: the end of its log, and the run ends.
failed() {
  tail -n 30 "$1" >&2
  echo "scripts/windows.sh: building the libraries failed; all of it is in $1" >&2
  exit 1
}

cmake_dep() {
  local name=$1
  shift
  local log=$deps/build/$name.log
  rm -rf "${deps:?}/build/$name"
  cmake -S "$deps/src/$name" -B "$deps/build/$name" -G "Unix Makefiles" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DMORVALEN_WINDOWS_PREFIX="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=OFF "$@" >"$log" 2>&1 || failed "$log"
  cmake --build "$deps/build/$name" -j"$jobs" >>"$log" 2>&1 || failed "$log"
  cmake --install "$deps/build/$name" >>"$log" 2>&1 || failed "$log"
}

# C files of a library compiled into $prefix/lib/libNAME.a.
c_archive() {
  local name=$1 dir=$2
  shift 2
  mkdir -p "$deps/build/$name" "$prefix/lib" "$prefix/include"
  (
    cd "$deps/build/$name"
    rm -f ./*.o "lib$name.a"
    for c in "$@"; do
      $host-gcc-posix -O3 -DNDEBUG ${CFLAGS_EXTRA:-} -I"$dir" -c "$dir/$c.c" -o "$c.o"
    done
    $host-gcc-ar-posix rc "lib$name.a" ./*.o
  ) >"$deps/build/$name.log" 2>&1 || failed "$deps/build/$name.log"
  cp "$deps/build/$name/lib$name.a" "$prefix/lib/"
}

build_deps() {
  mkdir -p "$deps/src" "$deps/build" "$prefix"
  for name in zlib libdeflate libjpeg-turbo tiff libgeotiff libimagequant proj; do unpack "$name"; done

  echo "-- zlib"
  # The library's own files, as its Makefile compiles them (Debian's tree
  # lacks the resource file its CMake build wants for the DLL).
  c_archive z "$deps/src/zlib" adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate \
    inftrees trees uncompr zutil
  cp "$deps/src/zlib/zlib.h" "$deps/src/zlib/zconf.h" "$prefix/include/"
  echo "-- libdeflate"
  # Its own Makefile, which knows a Windows compiler by its name.
  make -C "$deps/src/libdeflate" -j"$jobs" CC=$host-gcc-posix AR=$host-gcc-ar-posix libdeflatestatic.lib \
    >"$deps/build/libdeflate.log" 2>&1 || failed "$deps/build/libdeflate.log"
  cp "$deps/src/libdeflate/libdeflatestatic.lib" "$prefix/lib/libdeflate.a"
  cp "$deps/src/libdeflate/libdeflate.h" "$prefix/include/"
  echo "-- libjpeg-turbo"
  cmake_dep libjpeg-turbo -DENABLE_SHARED=OFF -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF
  echo "-- libtiff"
  # With the C runtime's descriptors (TIFFFdOpen takes the program's own),
  # not Win32 handles.
  cmake_dep tiff -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF -Dcxx=OFF \
    -Dwin32-io=OFF -Dzlib=ON -Dlibdeflate=ON -Djpeg=ON -Dold-jpeg=ON -Djbig=OFF -Dlerc=OFF -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF \
    -DZLIB_LIBRARY="$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include"
  # libgeotiff compiles against PROJ's header only: its calls to PROJ are
  # answered by the program's own loader. Its checks that libtiff links
  # would need libtiff's own libraries too: they are answered here.
  echo "-- libgeotiff"
  mkdir -p "$prefix/include/proj-header"
  cp "$deps/src/proj/src/proj.h" "$prefix/include/proj-header/proj.h"
  echo 'void morvalen_no_proj(void) {}' >"$deps/build/no_proj.c"
  $host-gcc-posix -c "$deps/build/no_proj.c" -o "$deps/build/no_proj.o"
  $host-gcc-ar-posix rc "$deps/build/libno_proj.a" "$deps/build/no_proj.o"
  local geotiff=$deps/src/libgeotiff
  [ -f "$geotiff/CMakeLists.txt" ] || geotiff=$geotiff/libgeotiff
  cmake_dep "${geotiff#"$deps/src/"}" -DWITH_UTILITIES=OFF -DWITH_JPEG=OFF -DWITH_ZLIB=OFF -DWITH_TIFF=ON \
    -DPROJ_INCLUDE_DIR="$prefix/include/proj-header" -DPROJ_LIBRARY="$deps/build/libno_proj.a" \
    -DTIFF_DIR="$deps/build/no-tiff-config" -DTIFF_LIBRARY="$prefix/lib/libtiff.a" \
    -DTIFF_INCLUDE_DIR="$prefix/include" -DHAVE_TIFFOPEN=1 -DHAVE_TIFFMERGEFIELDINFO=1
  echo "-- libimagequant"
  # The C library alone, with the SSE code Debian builds it with on amd64.
  CFLAGS_EXTRA="-std=c99 -fno-math-errno -funroll-loops -fomit-frame-pointer -DUSE_SSE=1 -msse -mfpmath=sse" \
    c_archive imagequant "$deps/src/libimagequant" libimagequant blur kmeans mediancut mempool nearest pam
  cp "$deps/src/libimagequant/libimagequant.h" "$prefix/include/"
  mkdir -p "$prefix/lib/pkgconfig"
  cat >"$prefix/lib/pkgconfig/imagequant.pc" <<EOF
prefix=$prefix
Name: imagequant
Description: Small, portable C library for high-quality conversion of RGBA images to 8-bit indexed-color images
Version: 2
Libs: -L\${prefix}/lib -limagequant
Cflags: -I\${prefix}/include
EOF
  touch "$deps/done"
}

if [ ! -e "$deps/done" ]; then
  start=$(date +%s)
  build_deps
  echo "-- the libraries built in $(($(date +%s) - start)) s"
fi

# GoogleTest from the sources Debian's googletest package installs.
if [ $tests = ON ] && [ ! -e "$deps/googletest-done" ]; then
  echo "-- googletest"
  mkdir -p "$deps/build"
  rm -rf "$deps/build/googletest"
  cmake -S /usr/src/googletest -B "$deps/build/googletest" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DMORVALEN_WINDOWS_PREFIX="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS=OFF >"$deps/build/googletest.log" 2>&1 || failed "$deps/build/googletest.log"
  cmake --build "$deps/build/googletest" -j"$jobs" >>"$deps/build/googletest.log" 2>&1 || failed "$deps/build/googletest.log"
  cmake --install "$deps/build/googletest" >>"$deps/build/googletest.log" 2>&1 || failed "$deps/build/googletest.log"
  touch "$deps/googletest-done"
fi

if [ $tests = ON ]; then
  # Wine's prefix made (or brought up to date) and its server started
  # before the build lists the tests by running them.
  wineserver -p30 </dev/null >/dev/null 2>&1 || true
  WINEDEBUG=-all wine cmd /c exit >/dev/null 2>&1 || true
fi

echo "-- morvalen, morvalen-palette and morvalen-set"
cmake -S "$source" -B "$out/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DMORVALEN_WINDOWS_PREFIX="$prefix" \
  -DCMAKE_BUILD_TYPE=Release -DMORVALEN_GDAL=OFF -DMORVALEN_TESTS=$tests ${MORVALEN_WINDOWS_CMAKE_ARGS:-} \
  >"$out/configure.log"
cmake --build "$out/build" -j"$jobs"

# What the programs import: the system's KERNEL32 and its C runtime only.
for exe in morvalen morvalen-palette morvalen-set; do
  imports=$($host-objdump -p "$out/build/$exe.exe" | sed -n 's/^\tDLL Name: //p' | sort -u | tr '\n' ' ')
  if [ "$imports" != "KERNEL32.dll msvcrt.dll " ]; then
    echo "$exe.exe imports $imports- not only KERNEL32.dll and msvcrt.dll" >&2
    exit 1
  fi
done

echo "-- the zip"
version=$(sed -n 's/^project(morvalen VERSION \([^ ]*\).*/\1/p' "$source/CMakeLists.txt")
package=morvalen-$version-windows-x86_64
rm -rf "${out:?}/$package" "$out/$package.zip"
mkdir -p "$out/$package"
for exe in morvalen morvalen-palette morvalen-set; do
  $host-strip -o "$out/$package/$exe.exe" "$out/build/$exe.exe"
  # The manual page as plain text (UTF-8), lines ending as Windows' editors expect.
  groff -man -Tutf8 -P-cbou "$source/doc/$exe.1" | sed 's/$/\r/' >"$out/$package/$exe.txt"
done
sed 's/$/\r/' "$source/README.md" >"$out/$package/README.md"
sed 's/$/\r/' "$source/LICENSE" >"$out/$package/LICENSE.txt"
(cd "$out" && zip -q -X -r "$package.zip" "$package")
echo "$out/$package.zip"
