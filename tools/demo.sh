#!/usr/bin/env bash
# The demo: the typical session with an unknown cartridge, on the demo image mkdemo wrote.
#
#   tools/demo.sh BIN_DIR DEMO_DIR
#
# In DEMO_DIR (which holds demo.pce): tarvolex-map finds its code and writes demo.map/, tarvolex
# lists it there with what the map wrote, tarvolex-export writes demo.src/, and PCEAS rebuilds
# the image from it when there is one (TARVOLEX_PCEAS, or pceas on the PATH). Where the
# companion commands were not built, tarvolex lists the image with interrupt-vector detection.
set -euo pipefail
bin=$(cd "$1" && pwd)
cd "$2"
demo=$PWD

# What the commands write is replaced on each run: the folders are the demo's own.
rm -rf demo.map demo.src irq_*.asm main.asm

if [ ! -x "$bin/tarvolex-map" ] || [ ! -x "$bin/tarvolex-export" ]; then
  "$bin/tarvolex" -i demo.pce
  echo
  echo "Listings of demo.pce (interrupt handlers found by tarvolex -i) in $demo:"
  echo "  $(ls irq_*.asm main.asm 2>/dev/null | tr '\n' ' ')"
  missing=""
  for cmd in tarvolex-map tarvolex-export; do
    [ -x "$bin/$cmd" ] || missing="$missing $cmd"
  done
  echo "Not built:$missing (configure said which package each needs; tools/install-deps"
  echo "installs them). Run tarvolex as $bin/tarvolex."
  exit 0
fi

step() { echo; echo "\$ $*"; "$@"; }
step "$bin/tarvolex-map" demo.pce
(cd demo.map && step "$bin/tarvolex" -l labels.cfg sections.cfg ../demo.pce)
(cd demo.map && step "$bin/tarvolex-export" -l labels.cfg -d ../demo.src sections.cfg ../demo.pce)

pceas=${TARVOLEX_PCEAS:-$(command -v pceas || true)}
rebuilt="not rebuilt: no PCEAS (set TARVOLEX_PCEAS or put pceas on the PATH, then run"
rebuilt="$rebuilt pceas --raw main.asm in $demo/demo.src)"
if [ -n "$pceas" ]; then
  echo; echo "\$ $pceas --raw main.asm"
  (cd demo.src && "$pceas" --raw main.asm >/dev/null)
  if cmp -s demo.src/main.pce demo.pce; then
    rebuilt="rebuilt by PCEAS from demo.src: demo.src/main.pce is identical to demo.pce"
  else
    echo "demo.src/main.pce differs from demo.pce" >&2
    exit 1
  fi
fi

echo
echo "The demo image:     $demo/demo.pce (2 banks: a far call into bank 1, a table of pointers, two texts)"
echo "Its map:            $demo/demo.map/sections.cfg and labels.cfg"
echo "Its listings:       $demo/demo.map/$(cd demo.map && ls *.asm | tr '\n' ' ')"
echo "Its source:         $demo/demo.src/ ($rebuilt)"
echo
echo "The commands are in $bin (not on the PATH until installed):"
echo "  $bin/tarvolex-map game.pce"
echo "  export PATH=\"$bin:\$PATH\"    # or: cmake --install build --prefix ~/.local"
