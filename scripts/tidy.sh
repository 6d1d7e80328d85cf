#!/usr/bin/env bash
# Runs clang-tidy over the project's sources with the compile commands of a Clang build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cmake --preset clang >/dev/null
files=$(git ls-files 'pkg/*.cpp' 'internal/*.cpp' 'examples/*.cpp' 'tools/*.cpp' | grep -v '_test\.cpp$')
# shellcheck disable=SC2086
clang-tidy -p build/clang --quiet $files
