#!/bin/sh
# Answers a request naming "big" with a reply line of 70,000,000 bytes, past the longest
# frame a host reads, and any other with a short one: the command and the tool "big", and the
# tool_call intercept for a tool "guarded", and the turn_start intercept of step 1. The command
# "panel" opens a panel whose every key gets a render as long. Ends on "shutdown".
say() { printf '%s\n' "$1"; }
# A line of exactly 70,000,000 bytes: $1 before the filler, $2 after it.
too_long() {
  printf '%s' "$1"
  head -c $((70000000 - ${#1} - ${#2})) /dev/zero | tr '\0' x
  say "$2"
}
say '{"type":"hello","name":"answers-too-long","version":"1"}'
for t in big small guarded; do
  say '{"type":"register_tool","name":"'$t'","description":"","schema":{"type":"object"}}'
done
say '{"type":"register_command","name":"big","description":"a reply too long to read"}'
say '{"type":"register_command","name":"small","description":"a short reply"}'
say '{"type":"register_command","name":"panel","description":"renders too long to read"}'
say '{"type":"subscribe","events":[],"intercept":["tool_call","turn_start"]}'
say '{"type":"ready"}'
read -r ack
while read -r line; do
  id=$(printf '%s' "$line" | sed 's/^{"type":"[a-z_]*","id":"\([^"]*\)".*/\1/')
  case "$line" in
    *'"shutdown"'*) say '{"type":"shutdown_ack"}'; exit 0 ;;
    '{"type":"command_invoked"'*'"name":"big"'*)
      too_long '{"type":"command_response","id":"'$id'","action":"display","display":"' '"}' ;;
    '{"type":"command_invoked"'*'"name":"panel"'*)
      say '{"type":"command_response","id":"'$id'","action":"open_panel","open_panel":{"id":"p","title":"t","lines":["a"]}}' ;;
    '{"type":"panel_key"'*)
      too_long '{"type":"panel_render","panel_id":"p","title":"t","lines":["' '"]}' ;;
    '{"type":"command_invoked"'*)
      say '{"type":"command_response","id":"'$id'","action":"display","display":"small"}' ;;
    '{"type":"event_intercept"'*'"tool_name":"guarded"'* | \
    '{"type":"event_intercept"'*'"event":"turn_start"'*'"step":1}')
      too_long '{"type":"event_intercept_response","id":"'$id'","reason":"' '"}' ;;
    '{"type":"event_intercept"'*)
      say '{"type":"event_intercept_response","id":"'$id'"}' ;;
    '{"type":"tool_call"'*'"name":"big"'*)
      too_long '{"type":"tool_result","id":"'$id'","content":[{"type":"text","text":"' '"}]}' ;;
    '{"type":"tool_call"'*)
      say '{"type":"tool_result","id":"'$id'","content":[{"type":"text","text":"small"}]}' ;;
  esac
done
