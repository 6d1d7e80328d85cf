#!/bin/sh
# Shakes hands, then stops reading for a while, as a busy extension does: a large frame
# fills the pipe and the host's write times out part-way.
printf '%s\n' '{"type":"hello","name":"reads-slowly","version":"1"}' '{"type":"ready"}'
read -r ack
exec sleep 8
