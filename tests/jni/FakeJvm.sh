#!/bin/sh
# Stands in for the java launcher in the runner's own test: prints FAKE_OUTPUT
# (printf escapes) and exits with FAKE_RC, whatever the arguments.
printf '%b' "$FAKE_OUTPUT"
exit "${FAKE_RC:-0}"
