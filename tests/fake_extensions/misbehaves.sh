#!/bin/sh
# A proper handshake under a name that would point outside the data directories, then lines
# a host must survive, then a proper shutdown. It marks the data directory it was given.
say() { printf '%s\n' "$1"; }
say '{"type":"hello","name":"../misbehaves","version":"1"}'
say '{"type":"ready"}'
read -r ack
dir=$(printf '%s' "$ack" | sed 's/.*"data_dir":"\([^"]*\)".*/\1/')
mkdir -p "$dir" && : > "$dir/seen"
say 'this is no frame'
say '{"type":"mystery","id":"1"}'
say '{"type":"panel_render","panel_id":"p","lines":"not a list"}'
head -c 70000000 /dev/zero | tr '\0' 'x'
printf '\n'
say '{"type":"notify","level":"info","message":"still here"}'
echo "misbehaves: done misbehaving" >&2
while read -r line; do
  case "$line" in
    *'"shutdown"'*) say '{"type":"shutdown_ack"}'; exit 0 ;;
  esac
done
