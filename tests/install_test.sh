#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks the tree: the three
# programs in bin/, their manual pages in share/man/man1/ rendering without
# warnings, and the installed programs converting the sample map.
set -euo pipefail
build=$1
sample=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null

# PROGRAM SYNOPSIS: the program is installed, its page is too and renders
# cleanly, synopsis included.
check_installed() {
  local program=$1 synopsis=$2
  local page="$prefix/share/man/man1/$program.1"
  test -x "$prefix/bin/$program" || { echo "no bin/$program"; exit 1; }
  test -f "$page" || { echo "no share/man/man1/$program.1"; exit 1; }
  local warnings
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "man -l warns on $program.1:"; echo "$warnings"; exit 1; }
  MANWIDTH=80 man -l "$page" 2>/dev/null | tr -s " " | grep -- "$synopsis" >/dev/null ||
    { echo "the $program page does not render its synopsis"; exit 1; }
}
check_installed morvalen "morvalen \[option\]... input.tif lat0 lon0 lat1 lon1"
check_installed morvalen-palette "morvalen-palette \[--colours N\] \[--dither\] \[--background R,G,B\]"
check_installed morvalen-set "morvalen-set \[--night\] \[--sheet N\] \[--nearest\]"

"$prefix/bin/morvalen" "$sample" 38 23 36 26 "$prefix/aegean.kap"
head -c 40 "$prefix/aegean.kap" | grep -q "morvalens file generator" || { echo "no chart"; exit 1; }
"$prefix/bin/morvalen-palette" "$sample" "$prefix/aegean-palette.tif"
"$prefix/bin/morvalen" "$prefix/aegean-palette.tif" 38 23 36 26 "$prefix/aegean-palette.kap"
"$prefix/bin/morvalen-set" --sheet 512 "$sample" 38 23 36 26 "$prefix/aegean-charts/"
test -f "$prefix/aegean-charts/aegean-2-1-1.kap" || { echo "no set"; exit 1; }
echo "install tree ok"
