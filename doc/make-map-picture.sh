#!/usr/bin/env bash
# Makes doc/map-example.svg and doc/map-example.png, the README's picture of a map: mkimports'
# image mapped with its symbol files and its code/data log, the SVG shot by headless Chromium
# (Debian: apt-get install chromium).
# Usage: doc/make-map-picture.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/tools/mkimports" "$work"
(cd "$work" && "$OLDPWD/$build/bin/tarvolex-map" -s sections.sym -s table.sym --cdl log.cdl \
  --svg picture.svg -d out image.pce)
cp "$work/picture.svg" doc/map-example.svg
size=$(sed -n 's/^<svg [^>]* width="\([0-9]*\)" height="\([0-9]*\)".*/\1,\2/p' doc/map-example.svg)
chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --window-size="$size" \
  --screenshot="$PWD/doc/map-example.png" "file://$work/picture.svg" 2>/dev/null
echo "doc/map-example.svg and doc/map-example.png written"
