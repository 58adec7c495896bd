#!/usr/bin/env bash
# tarvolex-export --html on the generated 2 MiB image of bench/map.sh (mklayout --big: 120 banks
# of routines, tables and text reached through far calls and jump tables, the rest data), with
# the definitions tarvolex-map writes for it: the pages are to take well under a second.
#
#   bench/html.sh            # 7 rounds
#   ROUNDS=15 bench/html.sh
#
# Builds in Release in build-bench/ under the project root, maps the image once, then writes the
# pages once per round (the folder removed before, outside the timed part). Prints the
# wall-clock and processor-time medians in milliseconds, the peak RSS, and the pages' number and
# total size. Figures are noisy and depend on the machine.

set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build-bench
work=$build/html-workload
rounds=${ROUNDS:-7}

echo "== building (Release) in $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTARVOLEX_BUILD_BENCH=ON \
  -DTARVOLEX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j4 --target tarvolex-map tarvolex-export mklayout measure >/dev/null
measure=$build/bench/measure

rm -rf "$work"
mkdir -p "$work"
"$build/tools/mklayout" --big "$work/game"
(cd "$work" && "$build/bin/tarvolex-map" -d game.map game.pce >/dev/null)

: >"$work/html.runs"
for ((r = 0; r < rounds; r++)); do
  rm -rf "$work/game.html"
  "$measure" -C "$work" -o /dev/null -- "$build/bin/tarvolex-export" -l game.map/labels.cfg \
    --html game.html game.map/sections.cfg game.pce >>"$work/html.runs"
done
if awk '$5 != 0 { bad = 1 } END { exit !bad }' "$work/html.runs"; then
  echo "tarvolex-export --html failed; see $work/html.runs" >&2
  exit 1
fi

median() { sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
wall=$(awk '{ print $1 }' "$work/html.runs" | median)
cpu=$(awk '{ print $2 + $3 }' "$work/html.runs" | median)
rss=$(awk '{ print $4 }' "$work/html.runs" | sort -n | tail -1)
files=$(find "$work/game.html" -type f | wc -l)
bytes=$(du -sb "$work/game.html" | awk '{ print $1 }')
largest=$(find "$work/game.html" -type f -printf '%s %f\n' | sort -n | tail -1)

echo
echo "== 2 MiB image (mklayout --big), $rounds rounds, medians (this machine, noisy)"
printf '%-30s %10s %10s %10s\n' run "wall ms" "cpu ms" "peak KiB"
printf '%-30s %10.2f %10.2f %10d\n' "tarvolex-export --html" "$wall" "$cpu" "$rss"
echo "pages: $files files, $bytes bytes in all; largest: $largest"
awk -v w="$wall" 'BEGIN { printf "wall-clock %.0f ms (target well under 1000 ms): %s\n", w, (w < 500 ? "ok" : "OVER") }'
