#!/bin/sh
# Starts a process of its own that would run for long (as a wrapper script's `cmd &` does),
# says its pid on stderr, then shakes hands. With "setsid" that process leaves the process
# group and the session first. With "exit" it exits by itself on the first request, with
# "exit_now" as soon as it is acknowledged; otherwise it answers shutdown properly. Either way the grandchild is still running when it
# ends.
setsid=false
exit_early=false
exit_now=false
for arg; do
  case "$arg" in
    setsid) setsid=true ;;
    exit) exit_early=true ;;
    exit_now) exit_now=true ;;
  esac
done
if $setsid; then setsid sleep 1000 & else sleep 1000 & fi
echo "leaves-a-child: grandchild $!" >&2
printf '%s\n' '{"type":"hello","name":"leaves-a-child","version":"1"}' '{"type":"ready"}'
read -r ack
if $exit_now; then exit 0; fi
if $exit_early; then read -r request; exit 0; fi
while read -r line; do
  case "$line" in
    *'"shutdown"'*) printf '%s\n' '{"type":"shutdown_ack"}'; exit 0 ;;
  esac
done
