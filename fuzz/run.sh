#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs them, all at once, for SECONDS each:
#
#   fuzz/run.sh SECONDS [target...]
#
# Targets: those of all_targets below (the usage lists them); all of them by default.
#
# Each target works on a scratch copy of its seed corpus (fuzz/corpus/<target>/ is never
# changed). Exits non-zero when a target finds a crash, a leak, a timeout or runs out of memory,
# after printing the reproducer and the end of the target's output.
#
# Environment: TARVOLEX_FUZZ_BUILD_DIR (default build-fuzz/ under the project root),
# TARVOLEX_FUZZ_WORK_DIR (default: a new directory under ${TMPDIR:-/tmp}; kept when a target
# fails), TARVOLEX_FUZZ_ARGS (more libFuzzer options for every target).
set -euo pipefail

all_targets=(fuzz_cfg fuzz_definitions fuzz_import fuzz_hints fuzz_run fuzz_map fuzz_cue fuzz_boot
  fuzz_cdmap fuzz_references fuzz_pages fuzz_tablefile)
usage() {
  local IFS='|'
  echo "usage: $0 SECONDS [${all_targets[*]} ...]" >&2
  exit 2
}
[ $# -ge 1 ] || usage
seconds=$1
shift
[[ $seconds =~ ^[1-9][0-9]*$ ]] || usage

root=$(cd "$(dirname "$0")/.." && pwd)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")
for t in "${targets[@]}"; do
  [[ " ${all_targets[*]} " == *" $t "* ]] || { echo "unknown target: $t" >&2; usage; }
done

# clang with the libFuzzer runtime, and what the build needs (tools/packages.txt).
"$root/tools/install-deps" --strict build fuzz
probe=$(mktemp -d)
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }\n' \
  >"$probe/probe.cpp"
if ! clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" >/dev/null 2>&1; then
  rm -rf "$probe"
  echo "clang++ cannot link a libFuzzer target" >&2
  exit 1
fi
rm -rf "$probe"

build=${TARVOLEX_FUZZ_BUILD_DIR:-$root/build-fuzz}
echo "== building the fuzz targets in $build =="
# A fuzz build configured before (CI's, with the tests in it) is built as it is.
if ! grep -q '^TARVOLEX_FUZZ:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DTARVOLEX_FUZZ=ON -DTARVOLEX_BUILD_TESTS=OFF \
    -DTARVOLEX_WERROR=ON -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-gline-tables-only >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

work=${TARVOLEX_FUZZ_WORK_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/tarvolex-fuzz.XXXXXX")}
mkdir -p "$work"
work=$(cd "$work" && pwd)
echo "== running ${targets[*]} for $seconds s each in $work =="

declare -A pids
for t in "${targets[@]}"; do
  dir=$work/$t
  rm -rf "$dir"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  cp "$root/fuzz/corpus/$t/"* "$dir/corpus/"
  opts=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$dir/artifacts/")
  case $t in
  fuzz_cfg | fuzz_definitions) opts+=(-dict="$root/fuzz/cfg.dict") ;;
  fuzz_cue) opts+=(-dict="$root/fuzz/cue.dict") ;;
  fuzz_import) opts+=(-dict="$root/fuzz/import.dict") ;;
  fuzz_hints) opts+=(-dict="$root/fuzz/hints.dict") ;;
  fuzz_tablefile) opts+=(-dict="$root/fuzz/tablefile.dict") ;;
  fuzz_references) opts+=(-dict="$root/fuzz/references.dict") ;;
  # Code that never returns is scanned through all the mapped memory: favour quick inputs.
  fuzz_run) opts+=(-entropic_scale_per_exec_time=1) ;;
  esac
  # TMPDIR: where fuzz_run makes its private directory, which a crash leaves behind.
  # shellcheck disable=SC2086
  (cd "$dir" && TMPDIR=$dir LSAN_OPTIONS=suppressions=$root/tests/lsan.supp \
    exec "$build/fuzz/$t" "${opts[@]}" ${TARVOLEX_FUZZ_ARGS:-} corpus \
    >log 2>&1) &
  pids[$t]=$!
done

failed=0
for t in "${targets[@]}"; do
  status=0
  wait "${pids[$t]}" || status=$?
  dir=$work/$t
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)
  found=()
  for f in "$dir"/artifacts/{crash,leak,timeout,oom}-*; do
    [ -e "$f" ] && found+=("$f")
  done
  if [ $status -ne 0 ] || [ ${#found[@]} -gt 0 ]; then
    failed=1
    echo "== $t FAILED (exit status $status) after ${runs:-?} executions =="
    for f in "${found[@]}"; do
      echo "reproducer: $f"
      echo "  replay:   $build/fuzz/$t $f"
    done
    echo "-- end of $dir/log --"
    tail -n 60 "$dir/log"
  else
    echo "== $t: ${runs:-?} executions, no failure =="
  fi
done

if [ $failed -ne 0 ]; then
  echo "fuzzing found failures; the work directory $work is kept" >&2
  exit 1
fi
[ -n "${TARVOLEX_FUZZ_WORK_DIR:-}" ] || rm -rf "$work"
exit 0
