#!/usr/bin/env bash
# tarvolex-export against tarvolex on workload W1 (1 MiB, 1,000 labels; see bench/w1image.h):
# the export is to take at most 1.5 x tarvolex's time. W1 comes with references.txt beside its
# sections.cfg, which the export reads: every absolute and zero-page operand named (about 130,000:
# into its own banks, the RAM and the hardware page), ten times what a map finds in a real
# program of that size. REFERENCES=0 times the export without it.
#
#   bench/export.sh            # 9 rounds
#   ROUNDS=15 bench/export.sh
#
# Builds both commands and the tools in Release in build-bench/ under the project root, makes
# W1 with w1gen, then alternates one tarvolex run (its listing files removed before, outside
# the timed part) and one export run (its project folder removed before) per round. Prints the
# wall-clock and processor-time medians in milliseconds (the export works on up to 8 threads,
# tarvolex on one), the peak RSS and the ratio of the wall-clock times, which the target is
# about. Figures are noisy and depend on the machine.

set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build-bench
work=$build/workloads/export
rounds=${ROUNDS:-9}

echo "== building (Release) in $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTARVOLEX_BUILD_BENCH=ON \
  -DTARVOLEX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j4 --target tarvolex tarvolex-export w1gen measure >/dev/null

rm -rf "$work"
mkdir -p "$work"
"$build/bench/w1gen" 0x100000 1000 "$work"
if [ "${REFERENCES:-1}" = 0 ]; then
  rm -f "$work/references.txt"
fi

: >"$work/tarvolex.txt"
: >"$work/export.txt"
for ((r = 0; r < rounds; r++)); do
  rm -f "$work"/bank_*.asm
  "$build/bench/measure" -C "$work" -o /dev/null -- "$build/bin/tarvolex" -l labels.cfg \
    sections.cfg game.pce >>"$work/tarvolex.txt"
  rm -rf "$work/game.src"
  "$build/bench/measure" -C "$work" -o /dev/null -- "$build/bin/tarvolex-export" -l labels.cfg \
    sections.cfg game.pce >>"$work/export.txt"
done
for f in tarvolex export; do
  if awk '$5 != 0 { bad = 1 } END { exit !bad }' "$work/$f.txt"; then
    echo "$f failed; see $work/$f.txt" >&2
    exit 1
  fi
done

median() { sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
tv=$(awk '{ print $1 }' "$work/tarvolex.txt" | median)
ex=$(awk '{ print $1 }' "$work/export.txt" | median)
tv_rss=$(awk '{ print $4 }' "$work/tarvolex.txt" | sort -n | tail -1)
ex_rss=$(awk '{ print $4 }' "$work/export.txt" | sort -n | tail -1)
# Processor time (user + system) of all threads: the export works on several.
tv_cpu=$(awk '{ print $2 + $3 }' "$work/tarvolex.txt" | median)
ex_cpu=$(awk '{ print $2 + $3 }' "$work/export.txt" | median)

echo
refs=$( [ -f "$work/references.txt" ] && grep -vc "^;" "$work/references.txt" || echo 0)
echo "== W1 (1 MiB, 1,000 labels, $refs references), wall-clock medians of $rounds runs"
printf '%-18s %10s %10s %10s\n' command "wall ms" "cpu ms" "peak KiB"
printf '%-18s %10.2f %10.2f %10d\n' tarvolex "$tv" "$tv_cpu" "$tv_rss"
printf '%-18s %10.2f %10.2f %10d\n' tarvolex-export "$ex" "$ex_cpu" "$ex_rss"
awk -v t="$tv" -v e="$ex" 'BEGIN {
  r = e / t
  printf "ratio %.2f x (target at most 1.5 x): %s\n", r, (r <= 1.5 ? "ok" : "OVER")
}'
