#!/bin/sh
# Introduces itself but never says it is ready, and reads nothing.
printf '%s\n' '{"type":"hello","name":"never-ready","version":"1"}'
exec sleep 300
