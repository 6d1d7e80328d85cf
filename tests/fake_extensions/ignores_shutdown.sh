#!/bin/sh
# Ready at once, then deaf to everything: no shutdown_ack, no exit at the end of its input,
# and SIGTERM ignored, so only SIGKILL ends it.
printf '%s\n' '{"type":"hello","name":"stubborn","version":"1"}' '{"type":"ready"}'
trap '' TERM
while :; do read -r line || sleep 1; done
