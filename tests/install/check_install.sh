#!/usr/bin/env bash
# Installs the SDK from a build tree into a scratch prefix, builds an extension project against
# the installed package alone, and runs what it built.
# Usage: check_install.sh BUILD_DIR SOURCE_DIR CXX_COMPILER
set -euo pipefail
build=$1 src=$2 cxx=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S "$src/tests/install" -B "$work/consumer" -G Ninja \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DKIVEXT_HELLO_SOURCE="$src/examples/extensions/hello/main.cpp" >"$work/configure.log" ||
  { cat "$work/configure.log"; exit 1; }
cmake --build "$work/consumer" >"$work/build.log" || { cat "$work/build.log"; exit 1; }

out=$(printf '{"type":"shutdown"}\n' | "$work/consumer/hello-extension")
for want in '{"type":"hello","name":"hello","version":"1.0.0"' '{"type":"shutdown_ack"}'; do
  if ! grep -qF "$want" <<<"$out"; then
    printf 'hello-extension built against the install did not write %s; it wrote:\n%s\n' \
      "$want" "$out"
    exit 1
  fi
done
"$work/consumer/harness-check"
echo "installed SDK: found, built against and run"
