#!/usr/bin/env bash
# The whole test suite from a fresh machine: install packages, configure, build, run CTest.
# Usage: scripts/test.sh [PRESET]   (PRESET: default, clang, asan or tsan; default: default)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
preset=${1:-default}
"$root/scripts/setup.sh"
cd "$root"
cmake --preset "$preset"
cmake --build --preset "$preset" -j "$(nproc)"
ctest --preset "$preset" -j "$(nproc)"
