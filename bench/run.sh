#!/usr/bin/env bash
# Performance comparison of tarvolex with cc65's da65 on workload W1 (see bench/w1image.h).
#
#   bench/run.sh            # 5 rounds
#   ROUNDS=9 bench/run.sh
#
# Builds tarvolex and the benchmark tools in Release in build-bench/ under the project root,
# generates W1 at 256 KiB, 512 KiB and 1 MiB with 1,000 labels and at 1 MiB with 10,000 and
# 100,000 labels, installs what it needs (tools/install-deps build bench), and then runs both
# programs side by side, alternating tarvolex and da65 in each round. da65 disassembles the same banks, one run per
# 8 KiB bank at the bank's start address, as a shell loop.
#
# Each tarvolex run starts without the output files of the one before (they are removed outside
# the timed part) and writes standard output to a file; the W1 row is repeated with standard
# output to /dev/null. Times are wall-clock milliseconds of the whole process (medians), peak
# RSS is the largest of the runs. Figures depend on the machine and are noisy.
#
# The scaling rows compare each workload with the one before it: "work x" is how much more work
# it is (bytes of code, or labels in the label file), "time x" how much longer it took. Doubling
# the work may at most double the time, give or take noise.
#
# Then the micro-benchmarks (build-bench/bench/tarvolex_micro_bench) run once.

set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build-bench
work=$build/workloads
rounds=${ROUNDS:-5}

# Google Benchmark, cc65's da65 and what the build needs (tools/packages.txt).
"$root/tools/install-deps" --strict build bench
echo "== building (Release) in $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTARVOLEX_BUILD_BENCH=ON \
  -DTARVOLEX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target tarvolex w1gen measure tarvolex_micro_bench >/dev/null
tarvolex=$build/bin/tarvolex
w1gen=$build/bench/w1gen
measure=$build/bench/measure

da65 --version 2>&1 | head -1

# workload name, image size, label count
workloads=(
  "w1_256k 0x40000 1000"
  "w1_512k 0x80000 1000"
  "w1 0x100000 1000"
  "w1_10k 0x100000 10000"
  "w1_100k 0x100000 100000"
)

echo "== generating workloads in $work"
rm -rf "$work"
for entry in "${workloads[@]}"; do
  read -r name size labels <<<"$entry"
  dir=$work/$name
  mkdir -p "$dir/tarvolex" "$dir/da65"
  "$w1gen" "$size" "$labels" "$dir/tarvolex"
  # da65 gets the same banks, one file each, and the start address of each.
  split -b 8192 -d -a 3 "$dir/tarvolex/game.pce" "$dir/da65/bank_"
  awk '$1 == "org" { print $3 }' "$dir/tarvolex/sections.cfg" >"$dir/da65/orgs.txt"
  cat >"$dir/da65/all.sh" <<'EOF'
#!/usr/bin/env bash
# One da65 run per bank, at the bank's start address.
i=0
while read -r org; do
  printf -v bank 'bank_%03d' "$i"
  da65 --cpu huc6280 --start-addr "0x$org" -o "$bank.s" "$bank"
  i=$((i + 1))
done <orgs.txt
EOF
  chmod +x "$dir/da65/all.sh"
done

# Runs tarvolex once in a workload's directory; prints measure's line.
run_tarvolex() {
  local dir=$1 out=$2
  rm -f "$dir"/*.asm "$dir"/stdout.txt
  "$measure" -C "$dir" -o "$out" -- "$tarvolex" -l labels.cfg sections.cfg game.pce
}
run_da65() {
  local dir=$1
  rm -f "$dir"/*.s
  "$measure" -C "$dir" -- ./all.sh
}

median() { sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
maximum() { sort -n | tail -1; }

declare -A tv_ms tv_rss da_ms lines
check_status() {
  local what=$1 line=$2
  local status=${line##* }
  if [ "$status" != 0 ]; then
    echo "$what failed with status $status" >&2
    exit 1
  fi
}

echo "== timing, $rounds rounds per workload, tarvolex and da65 alternating"
for entry in "${workloads[@]}" "w1_null 0x100000 1000"; do
  read -r name size labels <<<"$entry"
  base=$name
  out_mode=file
  if [ "$name" = w1_null ]; then
    base=w1
    out_mode=null
  fi
  dir=$work/$base
  : >"$work/$name.tv" && : >"$work/$name.da"
  for ((r = 0; r < rounds; r++)); do
    if [ $out_mode = file ]; then
      line=$(run_tarvolex "$dir/tarvolex" "$dir/tarvolex/stdout.txt")
    else
      line=$(run_tarvolex "$dir/tarvolex" /dev/null)
    fi
    check_status "tarvolex on $name" "$line"
    echo "$line" >>"$work/$name.tv"
    # da65 does not depend on the label file: the workloads that share an image share its runs.
    case $name in
    w1_256k | w1_512k | w1)
      line=$(run_da65 "$dir/da65")
      check_status "da65 on $name" "$line"
      echo "$line" >>"$work/$name.da"
      ;;
    esac
  done
  tv_ms[$name]=$(awk '{ print $1 }' "$work/$name.tv" | median)
  tv_rss[$name]=$(awk '{ print $4 }' "$work/$name.tv" | maximum)
  if [ -s "$work/$name.da" ]; then
    da_ms[$name]=$(awk '{ print $1 }' "$work/$name.da" | median)
  fi
  # Instruction lines: those starting with 10 spaces.
  lines[$name]=$(cat "$dir"/tarvolex/bank_*.asm | grep -c '^          ' || true)
done
for name in w1_10k w1_100k w1_null; do
  da_ms[$name]=${da_ms[w1]}
done

echo
echo "== results (wall-clock medians of $rounds runs, ms; this machine, noisy)"
printf '%-26s %12s %12s %8s %14s %10s %10s\n' workload "tarvolex ms" "da65 ms" ratio "instr/s" "peak KiB" "limit KiB"
for entry in "w1_256k 0x40000 1000" "w1_512k 0x80000 1000" "w1 0x100000 1000" \
  "w1_null 0x100000 1000" "w1_10k 0x100000 10000" "w1_100k 0x100000 100000"; do
  read -r name size labels <<<"$entry"
  case $name in
  w1_null) label="W1 1MiB 1k, stdout null" ;;
  w1) label="W1 1MiB 1k labels" ;;
  w1_256k) label="W1 256KiB 1k labels" ;;
  w1_512k) label="W1 512KiB 1k labels" ;;
  w1_10k) label="W1 1MiB 10k labels" ;;
  w1_100k) label="W1 1MiB 100k labels" ;;
  esac
  # The memory target, 3 x the image + 8 MiB, is for W1's label file of 1,000 labels.
  limit=$(((size * 3 + 8 * 1024 * 1024) / 1024))
  awk -v l="$label" -v t="${tv_ms[$name]}" -v d="${da_ms[$name]}" -v n="${lines[$name]}" \
    -v m="${tv_rss[$name]}" -v lim="$limit" -v labels="$labels" 'BEGIN {
      if (labels > 1000) {
        printf "%-26s %12.2f %12.2f %7.1fx %14.0f %10d %10s\n", l, t, d, d / t, n / (t / 1000), m, "-"
      } else {
        printf "%-26s %12.2f %12.2f %7.1fx %14.0f %10d %10d%s\n", l, t, d, d / t, n / (t / 1000), m,
          lim, (m > lim ? "  OVER" : "")
      }
    }'
done

echo
echo "== scaling (each row against the one before)"
printf '%-34s %8s %8s %s\n' "step" "work x" "time x" ""
scale() {
  local from=$1 to=$2 work_ratio=$3 what=$4
  awk -v a="${tv_ms[$from]}" -v b="${tv_ms[$to]}" -v w="$work_ratio" -v s="$what" 'BEGIN {
    r = b / a
    printf "%-34s %8.1f %8.2f %s\n", s, w, r, (r <= w * 1.15 ? "ok" : "MORE THAN LINEAR")
  }'
}
scale w1_256k w1_512k 2 "image 256 KiB -> 512 KiB"
scale w1_512k w1 2 "image 512 KiB -> 1 MiB"
scale w1 w1_10k 10 "labels 1,000 -> 10,000"
scale w1_10k w1_100k 10 "labels 10,000 -> 100,000"

echo
echo "== raw figures (wall ms, user ms, sys ms, peak KiB, status per run) in $work/*.tv, *.da"

echo
echo "== micro-benchmarks"
"$build/bench/tarvolex_micro_bench" --benchmark_counters_tabular=true
