#!/bin/sh
# Shakes hands, then writes one notify frame whose "data" is an array nested 20000 deep, and
# answers shutdown.
printf '%s\n' '{"type":"hello","name":"deep","version":"1"}' '{"type":"ready"}'
read -r ack
open=$(head -c 20000 /dev/zero | tr '\0' '[')
close=$(head -c 20000 /dev/zero | tr '\0' ']')
printf '{"type":"notify","level":"info","message":"deep","data":%s1%s}\n' "$open" "$close"
while read -r line; do
  case $line in
    *'"type":"shutdown"'*)
      printf '%s\n' '{"type":"shutdown_ack"}'
      exit 0
      ;;
  esac
done
