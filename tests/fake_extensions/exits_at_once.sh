#!/bin/sh
# Fails before it says anything on stdout.
echo "exits-at-once: cannot start: no configuration" >&2
exit 3
