#!/usr/bin/env bash
# The main job: set up, build, and open the todo panel in the host simulator.
# Usage: scripts/run.sh [kivext-host options]   (e.g. --data-dir /tmp/todos)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
cd "$root"
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target todo-panel kivext-host
exec "$root/build/default/tools/kivext-host/kivext-host" --run /todo "$@" \
  -- "$root/build/default/examples/extensions/todo/todo-panel"
