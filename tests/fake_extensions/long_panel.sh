#!/bin/sh
# Opens a panel of 500 lines, none marked as selected, on the command "long"; appends every
# line the host sends to the file named by $1, so a test can see which keys reached it.
out=${1:-/dev/null}
printf '%s\n' '{"type":"hello","name":"long-panel","version":"1"}' \
  '{"type":"register_command","name":"long","description":"a panel of 500 lines"}' \
  '{"type":"ready"}'
lines='"line 1."'
i=2
while [ "$i" -le 500 ]; do
  lines="$lines,\"line $i.\""
  i=$((i + 1))
done
while read -r frame; do
  printf '%s\n' "$frame" >>"$out"
  case $frame in
    *'"type":"command_invoked"'*)
      id=$(printf '%s' "$frame" | sed 's/.*"id":"\([^"]*\)".*/\1/')
      printf '{"type":"command_response","id":"%s","action":"open_panel","open_panel":{"id":"long","title":"Long","lines":[%s],"footer":"no keys of its own"}}\n' "$id" "$lines"
      ;;
    *'"type":"shutdown"'*)
      echo '{"type":"shutdown_ack"}'
      exit 0
      ;;
  esac
done
