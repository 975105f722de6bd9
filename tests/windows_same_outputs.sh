#!/usr/bin/env bash
# The Windows programs, run under wine, make the very bytes the Linux ones
# make: the charts of the samples and of the interoperability fixtures,
# morvalen-palette's images and their charts, morvalen-set's sets.
#
#   tests/windows_same_outputs.sh LINUX_BUILD WINDOWS_BUILD
#
# The detailed map (../shared/samples/archipelago.tif beside the project) is
# taken when it is there.
set -euo pipefail
cd "$(dirname "$0")/.."
linux=$(cd "$1" && pwd)
windows=$(cd "$2" && pwd)
export WINEDEBUG=${WINEDEBUG:--all}
# One wine server for all the runs, kept a while after each: a run started
# as the last one's server is going away can fail to start.
wineserver -p30 </dev/null >/dev/null 2>&1 || true # one may be running already
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/linux" "$scratch/windows" "$scratch/in"

compared=0
failed=0
# run NAME OUTPUT PROGRAM ARGS...: the program of each build, in its own
# folder, on inputs in ../in; OUTPUT compared byte for byte, and the
# standard error and exit status too.
run() {
  local name=$1 output=$2 program=$3
  shift 3
  local status_linux=0 status_windows=0
  (cd "$scratch/linux" && "$linux/$program" "$@" >/dev/null 2>"$name.err") || status_linux=$?
  (cd "$scratch/windows" && wine "$windows/$program.exe" "$@" >/dev/null 2>"$name.err") || status_windows=$?
  compared=$((compared + 1))
  if [ $status_linux -ne $status_windows ]; then
    echo "$name: exit status $status_linux on Linux, $status_windows on Windows"
    cat "$scratch/windows/$name.err"
    failed=$((failed + 1))
  elif ! cmp -s "$scratch/linux/$name.err" "$scratch/windows/$name.err"; then
    echo "$name: standard error differs"
    diff "$scratch/linux/$name.err" "$scratch/windows/$name.err" || true
    failed=$((failed + 1))
  elif [ -n "$output" ] && ! { [ -d "$scratch/linux/$output" ] && diff -r "$scratch/linux/$output" \
    "$scratch/windows/$output" >/dev/null || cmp "$scratch/linux/$output" "$scratch/windows/$output"; }; then
    echo "$name: $output differs"
    failed=$((failed + 1))
  fi
}

cp examples/aegean.tif "$scratch/in/"
# The RGB sample on a Mercator grid, which both builds read through libtiff
# (the Linux build warps a latitude/longitude one through GDAL, which the
# Windows build leaves out).
gdalwarp -q -t_srs EPSG:3395 -r near -ts 2000 0 -co COMPRESS=DEFLATE examples/provence-rgb.tif \
  "$scratch/in/provence-rgb.tif"
run aegean aegean.kap morvalen ../in/aegean.tif 38 23 36 26 aegean.kap
run aegean-labels aegean-labels.kap morvalen --title "Κυκλάδες – Νάξος, Πάρος" --number GR-412 \
  --depth-units=metres --night ../in/aegean.tif 38 23 36 26 aegean-labels.kap
cp examples/aegean.tif "$scratch/in/Αιγαίο Bodø.tif"
run aegean-named "Αιγαίο Bodø.kap" morvalen "../in/Αιγαίο Bodø.tif" 38 23 36 26 "Αιγαίο Bodø.kap"
run provence-palette provence.tif morvalen-palette ../in/provence-rgb.tif provence.tif
run provence-palette-16 provence-16.tif morvalen-palette --colours 16 --dither ../in/provence-rgb.tif provence-16.tif
run provence-chart provence.kap morvalen provence.tif provence.kap
run aegean-set aegean-set morvalen-set --sheet 400 ../in/aegean.tif 38 23 36 26 aegean-set/
samples=../shared/samples
if [ -f "$samples/archipelago.tif" ]; then
  cp "$samples/archipelago.tif" "$scratch/in/"
  run archipelago archipelago.kap morvalen ../in/archipelago.tif 60.5 21 60 22.5 archipelago.kap
  run archipelago-own-corners archipelago-own.kap morvalen ../in/archipelago.tif archipelago-own.kap
  run archipelago-set archipelago-set morvalen-set ../in/archipelago.tif archipelago-set/
fi
"$linux/tests/interop_fixtures" "$scratch/in"
while IFS=$'\t' read -r name lat0 lon0 lat1 lon1 _; do
  run "fixture-$name" "$name.kap" morvalen "../in/$name.tif" "$lat0" "$lon0" "$lat1" "$lon1" "$name.kap"
done <"$scratch/in/manifest.tsv"

echo "$compared runs compared, $failed differ"
[ $failed -eq 0 ]
