#!/bin/sh
# Shakes hands, then writes notify frames as fast as it can and reads nothing more.
printf '%s\n' '{"type":"hello","name":"floods","version":"1"}' '{"type":"ready"}'
read -r ack
exec yes '{"type":"notify","level":"info","message":"flood"}'
