#!/usr/bin/env bash
# Checks that two tarvolex binaries write the same on workload W1: every file they write,
# standard output, standard error and the exit status, byte for byte, for runs without and
# with -i. For changes that must not change what the program writes (a refactoring, a speed-up).
#
#   bench/same_output.sh OLD_TARVOLEX NEW_TARVOLEX [W1GEN]
#
# W1GEN defaults to build-bench/bench/w1gen (bench/run.sh builds it). The workloads are those
# of bench/run.sh: 256 KiB, 512 KiB and 1 MiB with 1,000 labels, 1 MiB with 100,000.

set -euo pipefail

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: $0 OLD_TARVOLEX NEW_TARVOLEX [W1GEN]" >&2
  exit 2
fi
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
old=$(realpath "$1")
new=$(realpath "$2")
w1gen=$(realpath "${3:-$root/build-bench/bench/w1gen}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs one binary in a fresh copy of the workload; the run's status goes into status.txt.
run() {
  local binary=$1 from=$2 to=$3
  shift 3
  cp -r "$from" "$to"
  local status=0
  (cd "$to" && "$binary" "$@" >stdout.txt 2>stderr.txt) || status=$?
  echo "$status" >"$to/status.txt"
}

failed=0
for entry in "w1_256k 0x40000 1000" "w1_512k 0x80000 1000" "w1 0x100000 1000" \
  "w1_100k 0x100000 100000"; do
  read -r name size labels <<<"$entry"
  mkdir -p "$work/$name/input"
  "$w1gen" "$size" "$labels" "$work/$name/input"
  for flags in "" "-i"; do
    # shellcheck disable=SC2086 # flags is one option or none
    run "$old" "$work/$name/input" "$work/$name/old$flags" $flags -l labels.cfg sections.cfg game.pce
    # shellcheck disable=SC2086
    run "$new" "$work/$name/input" "$work/$name/new$flags" $flags -l labels.cfg sections.cfg game.pce
    files=$(find "$work/$name/old$flags" -type f | wc -l)
    if diff -r "$work/$name/old$flags" "$work/$name/new$flags" >/dev/null; then
      echo "same   $name ${flags:-(plain)}: $files files, status $(cat "$work/$name/old$flags/status.txt")"
    else
      echo "DIFFER $name ${flags:-(plain)}:"
      diff -rq "$work/$name/old$flags" "$work/$name/new$flags" | head -20
      failed=1
    fi
  done
done
exit $failed
