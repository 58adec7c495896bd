#!/usr/bin/env bash
# tarvolex-map against tarvolex on a generated 2 MiB image (mklayout --big: 120 banks of
# routines, tables and text reached through far calls and jump tables, the rest data; the
# console sees its first 1 MiB).
#
#   bench/map.sh            # 5 rounds
#   ROUNDS=9 bench/map.sh
#
# Builds in Release in build-bench/ under the project root, maps the image, and then times, in
# each round side by side, mapping it and tarvolex listing the sections the map wrote. Figures:
# wall-clock milliseconds (medians) and peak resident memory (the largest of the runs), with the
# targets: the map takes less time than the listing, and at most 3 x the image + 16 MiB.

set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build-bench
work=$build/map-workload
rounds=${ROUNDS:-5}

echo "== building (Release) in $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTARVOLEX_BUILD_BENCH=ON \
  -DTARVOLEX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j4 --target tarvolex tarvolex-map mklayout measure >/dev/null
measure=$build/bench/measure

rm -rf "$work"
mkdir -p "$work"
"$build/tools/mklayout" --big "$work/game"
image_bytes=$(stat -c %s "$work/game.pce")
"$build/bin/tarvolex-map" "$work/game.pce" >"$work/summary.txt" 2>/dev/null
sed -n '1,2p;/^total/,$p' "$work/summary.txt"

median() { sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
maximum() { sort -n | tail -1; }
check() {
  local status=${2##* }
  if [ "$status" != 0 ]; then
    echo "$1 failed with status $status" >&2
    exit 1
  fi
}

: >"$work/map.runs" && : >"$work/list.runs"
for ((r = 0; r < rounds; r++)); do
  line=$("$measure" -C "$work" -- "$build/bin/tarvolex-map" -d game.map game.pce)
  check tarvolex-map "$line"
  echo "$line" >>"$work/map.runs"
  rm -f "$work"/game.map/*.asm
  line=$("$measure" -C "$work/game.map" -- "$build/bin/tarvolex" -l labels.cfg sections.cfg ../game.pce)
  check tarvolex "$line"
  echo "$line" >>"$work/list.runs"
done

map_ms=$(awk '{ print $1 }' "$work/map.runs" | median)
list_ms=$(awk '{ print $1 }' "$work/list.runs" | median)
map_kib=$(awk '{ print $4 }' "$work/map.runs" | maximum)
list_kib=$(awk '{ print $4 }' "$work/list.runs" | maximum)
limit_kib=$(((image_bytes * 3 + 16 * 1024 * 1024) / 1024))

echo
echo "== $rounds rounds, wall-clock medians (this machine, noisy)"
printf '%-34s %10s %10s\n' run ms "peak KiB"
printf '%-34s %10.2f %10d\n' "tarvolex-map game.pce" "$map_ms" "$map_kib"
printf '%-34s %10.2f %10d\n' "tarvolex on what it wrote" "$list_ms" "$list_kib"
awk -v m="$map_ms" -v l="$list_ms" -v k="$map_kib" -v lim="$limit_kib" 'BEGIN {
  printf "map / listing time %.2f (target below 1): %s\n", m / l, (m < l ? "ok" : "OVER")
  printf "map peak %d KiB, limit 3 x image + 16 MiB = %d KiB: %s\n", k, lim, (k < lim ? "ok" : "OVER")
}'
