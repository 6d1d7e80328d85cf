#!/bin/sh
# Ready, answers nothing, and dies by a signal on its first request.
printf '%s\n' '{"type":"hello","name":"crashes","version":"1"}' '{"type":"ready"}'
read -r ack
read -r request
echo "crashes: about to crash" >&2
kill -SEGV $$
