#!/usr/bin/env bash
# Makes doc/pages-example.png, the README's picture of the pages of tarvolex-export --html: the
# index of mklayout's image as tarvolex-map maps it, shot by headless Chromium (Debian:
# apt-get install chromium).
# Usage: doc/make-pages-picture.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$PWD/${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$build/tools/mklayout" game
"$build/bin/tarvolex-map" game.pce >/dev/null 2>&1
"$build/bin/tarvolex-export" -l game.map/labels.cfg --html pages game.map/sections.cfg game.pce \
  >/dev/null
cd "$OLDPWD"
sandbox=()
if [ "$(id -u)" = 0 ]; then sandbox=(--no-sandbox); fi
chromium --headless "${sandbox[@]}" --disable-gpu --hide-scrollbars --no-first-run \
  --user-data-dir="$work/profile" --window-size=1100,1250 \
  --screenshot="$PWD/doc/pages-example.png" "file://$work/pages/index.html" 2>/dev/null
echo "doc/pages-example.png written"
