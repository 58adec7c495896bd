#!/usr/bin/env bash
# Configure with each library the build looks for hidden: configure must still succeed, name the
# missing library in one line with Debian packages that tools/packages.txt lists and the script
# that installs them, and leave out only what needs it.
#
#   packages_test.sh SOURCE_DIR SCRATCH_DIR     (CMAKE: the cmake to run, default cmake)
set -uo pipefail
src=$1
scratch=$2
listed=" $("$src/tools/install-deps" --list build test browser fuzz bench package | tr '\n' ' ') "
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# name | how it is hidden (a cmake option, or an environment setting for pkg-config) | what must
# still be built | what must be left out
cases=(
  "cli11|-DCMAKE_DISABLE_FIND_PACKAGE_CLI11=ON||tarvolex-map tarvolex-export"
  "libcue|env:PKG_CONFIG_LIBDIR=$scratch/no-pkgconfig|tarvolex-export|tarvolex-map"
  "pkg-config|-DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON|tarvolex-export|tarvolex-map"
  "gtest|-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON|tarvolex-map tarvolex-export|"
)
mkdir -p "$scratch/no-pkgconfig"
for entry in "${cases[@]}"; do
  IFS='|' read -r name hide built left <<<"$entry"
  dir=$scratch/$name
  rm -rf "$dir"
  args=(-S "$src" -B "$dir")
  # The tests' own configure (the assembler's build among it) only where GoogleTest is hidden.
  [ "$name" = gtest ] || args+=(-DTARVOLEX_BUILD_TESTS=OFF)
  envs=()
  case $hide in
  env:*) envs=("${hide#env:}") ;;
  *) args+=("$hide") ;;
  esac
  if ! out=$(env "${envs[@]}" "${CMAKE:-cmake}" "${args[@]}" 2>&1); then
    fail "$name hidden: configure failed"
    echo "$out" | tail -5
    continue
  fi
  if echo "$out" | grep -q "FindPkgConfig\|CMake Error"; then
    fail "$name hidden: configure printed an error"
  fi
  lines=$(echo "$out" | grep '^-- tarvolex: no ')
  if [ "$(echo "$lines" | grep -c .)" -ne 1 ]; then
    fail "$name hidden: expected one line naming the missing library, got: ${lines:-none}"
    continue
  fi
  echo "$name hidden: $lines"
  packages=$(echo "$lines" | sed -n 's/.*(Debian: \([^;]*\);.*/\1/p')
  [ -n "$packages" ] || fail "$name hidden: the line names no Debian package"
  for p in $packages; do
    [[ $listed == *" $p "* ]] || fail "$name hidden: package $p is not in tools/packages.txt"
  done
  echo "$lines" | grep -q 'tools/install-deps' || fail "$name hidden: the line names no script"
  summary=$(echo "$out" | grep '^-- tarvolex: building ')
  commands=" $(echo "$summary" | sed 's/^-- tarvolex: building //; s/;.*//; s/,//g') "
  for cmd in tarvolex $built; do
    [[ $commands == *" $cmd "* ]] || fail "$name hidden: $cmd is not built ($summary)"
  done
  for cmd in $left; do
    [[ $commands != *" $cmd "* ]] || fail "$name hidden: $cmd is still built ($summary)"
  done
  rm -rf "$dir"
done

# Every package the list names is one the package index knows, where there is one to ask.
if command -v apt-cache >/dev/null 2>&1 && [ -n "$(apt-cache policy cmake 2>/dev/null)" ]; then
  for p in $listed; do
    [ -n "$(apt-cache show --no-all-versions "$p" 2>/dev/null | head -1)" ] ||
      fail "tools/packages.txt names $p, which the package index does not know"
  done
else
  echo "no package index to ask: the names of tools/packages.txt are not looked up"
fi

[ $failures -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "the package list covers every library configure looks for"
