#!/bin/bash
# The server's own CPU and system calls per call in mcp_bench's Pipelined, both protocols,
# rotating: perf stat (software events; a virtual machine may have no hardware counters) on
# the server alone, started by pipelined_drive. Run from a bench build directory.
#   bench/tools/pipelined_cpu.sh EXTENSION [REPS] [CPU]
set -euo pipefail
ext=$1 reps=${2:-3} cpu=${3:-5}
drive=$(dirname "$0")/../../build/bench/bench/pipelined_drive
[ -x "$drive" ] || drive=./bench/pipelined_drive
rounds=20 calls=10000
data=$(mktemp -d)
out=$(mktemp)
events=task-clock,context-switches,raw_syscalls:sys_enter,syscalls:sys_enter_read,syscalls:sys_enter_write,syscalls:sys_enter_poll,syscalls:sys_enter_futex
for _ in $(seq "$reps"); do
  for mode in host mcp; do
    pre=()
    [ "$mode" = mcp ] && pre=(/usr/bin/env KIVEXT_PROTOCOL=mcp "KIVEXT_DATA_DIR=$data")
    rate=$(KIVEXT_DATA_DIR=$data taskset -c "$cpu" "$drive" $mode $calls $rounds \
      /usr/bin/perf stat -x, -o "$out" -e $events -- "${pre[@]}" "$ext" | tail -1)
    n=$((rounds * calls + 1))
    per=$(awk -F, -v n=$n '$3!="" { v = ($3 == "task-clock") ? $1 * 1000 / n : $1 / n;
      printf "%s=%.4f ", ($3 == "task-clock" ? "cpu_us" : $3), v }' "$out")
    echo "$mode ${rate#median: } | $per"
  done
done
rm -rf "$data" "$out"
