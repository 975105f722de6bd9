#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks the tree: the program in
# bin/, the manual page in share/man/man1/ rendering without warnings, and the
# installed program converting the sample map.
set -euo pipefail
build=$1
sample=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/morvalen" || { echo "no bin/morvalen"; exit 1; }
page="$prefix/share/man/man1/morvalen.1"
test -f "$page" || { echo "no share/man/man1/morvalen.1"; exit 1; }

warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || { echo "man -l warns:"; echo "$warnings"; exit 1; }
MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q "morvalen input.tif lat0 lon0 lat1 lon1" ||
  { echo "the page does not render its synopsis"; exit 1; }

"$prefix/bin/morvalen" "$sample" 38 23 36 26 "$prefix/aegean.kap"
head -c 40 "$prefix/aegean.kap" | grep -q "morvalens file generator" || { echo "no chart"; exit 1; }
test -x "$prefix/bin/morvalen-palette" || { echo "no bin/morvalen-palette"; exit 1; }
page="$prefix/share/man/man1/morvalen-palette.1"
test -f "$page" || { echo "no share/man/man1/morvalen-palette.1"; exit 1; }
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || { echo "man -l warns on morvalen-palette.1:"; echo "$warnings"; exit 1; }
MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q "morvalen-palette \[--colours N\] \[--dither\] input.tif output.tif" ||
  { echo "the morvalen-palette page does not render its synopsis"; exit 1; }
"$prefix/bin/morvalen-palette" "$sample" "$prefix/aegean-palette.tif"
"$prefix/bin/morvalen" "$prefix/aegean-palette.tif" 38 23 36 26 "$prefix/aegean-palette.kap"
echo "install tree ok"
