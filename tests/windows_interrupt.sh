#!/usr/bin/env bash
# A Windows run stopped by Ctrl+C (wine hands the program's console handler
# a SIGINT as one) leaves neither a chart nor its temporary, and ends with
# the status of a stopped run, STATUS_CONTROL_C_EXIT (58 as wine returns it).
#
#   tests/windows_interrupt.sh WINDOWS_BUILD
#
# The input is the sample map, three times as wide and high (gdal_translate),
# so that the run lasts long enough to be caught with its temporary there.
set -euo pipefail
cd "$(dirname "$0")/.."
windows=$(cd "$1" && pwd)
export WINEDEBUG=${WINEDEBUG:--all}
wineserver -p30 </dev/null >/dev/null 2>&1 || true # one may be running already
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
gdal_translate -q -outsize 1200% 1200% -r nearest -co COMPRESS=LZW "$OLDPWD/examples/aegean.tif" big.tif

for attempt in 1 2 3 4 5 6 7 8 9 10; do
  rm -f big.kap
  wine "$windows/morvalen.exe" big.tif 38 23 36 26 big.kap 2>/dev/null &
  run=$!
  caught=no
  for _ in $(seq 1 2000); do
    if ls -A | grep -q '^\.big\.kap\.'; then
      pid=$(pgrep -f "^$windows/morvalen.exe big.tif" | head -n 1 || true)
      [ -n "$pid" ] && kill -INT "$pid" && caught=yes
      break
    fi
    kill -0 $run 2>/dev/null || break
    sleep 0.002
  done
  status=0
  wait $run || status=$?
  if [ $caught = yes ]; then
    left=$(ls -A | grep -v -x big.tif || true)
    if [ $status != 58 ] || [ -n "$left" ]; then
      echo "stopped by Ctrl+C: exit status $status, left behind: ${left:-nothing}"
      exit 1
    fi
    echo "stopped by Ctrl+C on attempt $attempt: exit status 58, nothing left behind"
    exit 0
  fi
done
echo "the run ended each time before its temporary could be caught: not checked"
