#!/usr/bin/env bash
# Installs the SDK from a build tree into a scratch prefix, builds extensions against the
# installed package alone, once through its CMake package config and once through pkg-config,
# and runs what it built.
# Usage: check_install.sh BUILD_DIR SOURCE_DIR CXX_COMPILER EXAMPLE...
# Each EXAMPLE names a folder under examples/extensions/; its program must answer a shutdown
# after its handshake.
set -euo pipefail
build=$1 src=$2 cxx=$3
shift 3
examples=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() {
  printf '%s\n' "$@" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >/dev/null

# What an author outside the tree gets: the host simulator, the MCP bridge and headers that
# stand alone.
[[ -x $prefix/bin/kivext-host ]] || fail "kivext-host is not installed in bin/"
"$prefix/bin/kivext-host" --version >/dev/null || fail "installed kivext-host does not run"
[[ -x $prefix/bin/kivext-mcp ]] || fail "kivext-mcp is not installed in bin/"
"$prefix/bin/kivext-mcp" --version >/dev/null || fail "installed kivext-mcp does not run"
if leaked=$(grep -rl 'namespace kivext::json::detail\|#include "' "$prefix/include"); then
  fail "installed headers hold the JSON layer's private parts or private includes:" "$leaked"
fi

# A program as it should run: hello first, and an answer to shutdown.
check_runs() {
  local how=$1 exe=$2 out
  out=$(printf '{"type":"shutdown"}\n' | "$exe") || fail "$exe ($how) failed"
  [[ $(head -n1 <<<"$out") == '{"type":"hello",'* ]] ||
    fail "$exe ($how) did not start with hello; it wrote:" "$out"
  grep -qxF '{"type":"shutdown_ack"}' <<<"$out" ||
    fail "$exe ($how) did not answer shutdown; it wrote:" "$out"
}

# Through the CMake package config.
cmake -S "$src/tests/install" -B "$work/consumer" -G Ninja \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" \
  -DKIVEXT_EXAMPLES_DIR="$src/examples/extensions" \
  "-DKIVEXT_EXAMPLES=$(IFS=';'; echo "${examples[*]}")" >"$work/configure.log" ||
  { cat "$work/configure.log"; exit 1; }
cmake --build "$work/consumer" >"$work/build.log" || { cat "$work/build.log"; exit 1; }
for e in "${examples[@]}"; do check_runs cmake "$work/consumer/$e"; done
"$work/consumer/harness-check" || fail "harness-check (cmake) failed"

# Through pkg-config, with the flags in the order it gives them.
pc=$(find "$prefix" -name kivext.pc -print -quit)
[[ -n $pc ]] || fail "kivext.pc is not installed"
export PKG_CONFIG_PATH=$(dirname "$pc")
read -r -a cflags <<<"$(pkg-config --cflags kivext)"
read -r -a libs <<<"$(pkg-config --libs kivext)"
mkdir -p "$work/pc"
for e in "${examples[@]}"; do
  mapfile -t srcs < <(find "$src/examples/extensions/$e" -maxdepth 1 -name '*.cpp' ! -name '*_test.cpp')
  "$cxx" -std=c++20 "${cflags[@]}" "${srcs[@]}" -o "$work/pc/$e" "${libs[@]}" ||
    fail "$e does not build through pkg-config"
  check_runs pkg-config "$work/pc/$e"
done
"$cxx" -std=c++20 "${cflags[@]}" "$src/tests/install/harness_check.cpp" -o "$work/pc/harness-check" \
  "${libs[@]}" || fail "harness-check does not build through pkg-config"
"$work/pc/harness-check" || fail "harness-check (pkg-config) failed"
echo "installed SDK: found, built against and run, through CMake and pkg-config"
