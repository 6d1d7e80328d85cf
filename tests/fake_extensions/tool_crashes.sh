#!/bin/sh
# Registers a tool "boom" whose schema is no object, a tool "quiet" without a schema, and a
# command; on its first request it writes a malformed line and a diagnostic, then dies by a
# signal.
say() { printf '%s\n' "$1"; }
say '{"type":"hello","name":"tool-crashes","version":"2.0"}'
say '{"type":"register_tool","name":"boom","description":"crashes","schema":"not a schema"}'
say '{"type":"register_tool","name":"quiet","description":"never called","schema":null}'
say '{"type":"register_command","name":"crash","description":"crashes too"}'
say '{"type":"ready"}'
read -r ack
echo "tool-crashes: $ack" >&2
read -r request
say 'this is no frame'
echo "tool-crashes: about to crash" >&2
kill -SEGV $$
