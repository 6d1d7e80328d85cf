#!/bin/sh
# Answers tool calls by their name: "sized" with a tool_result whose line is exactly the
# "bytes" of its arguments long (at least 60), "stray" with its result and then a second one
# for an id the host never sent, "early" with a frame whose id comes after its content; any
# other with "ok". Ends on "shutdown".
say() { printf '%s\n' "$1"; }
say '{"type":"hello","name":"replies","version":"1"}'
for t in sized stray early plain; do
  say '{"type":"register_tool","name":"'$t'","description":"","schema":{"type":"object"}}'
done
say '{"type":"ready"}'
read -r ack
while read -r line; do
  case "$line" in
    *'"shutdown"'*) say '{"type":"shutdown_ack"}'; exit 0 ;;
  esac
  id=$(printf '%s' "$line" | sed 's/.*"id":"\([^"]*\)".*/\1/')
  case "$line" in
    *'"name":"sized"'*)
      bytes=$(printf '%s' "$line" | sed 's/.*"bytes":\([0-9]*\).*/\1/')
      head='{"type":"tool_result","id":"'$id'","content":[{"type":"text","text":"'
      tail='"}]}'
      printf '%s' "$head"
      head -c $((bytes - ${#head} - ${#tail})) /dev/zero | tr '\0' x
      say "$tail" ;;
    *'"name":"stray"'*)
      say '{"type":"tool_result","id":"'$id'","content":[{"type":"text","text":"ok"}]}'
      say '{"type":"tool_result","id":"stray-1","content":[]}' ;;
    *'"name":"early"'*)
      printf '%s' '{"type":"tool_result","content":[{"type":"text","text":"'
      head -c 70000000 /dev/zero | tr '\0' x
      say '"}],"id":"'$id'"}' ;;
    *)
      say '{"type":"tool_result","id":"'$id'","content":[{"type":"text","text":"ok"}]}' ;;
  esac
done
