#!/bin/sh
# Started by WebKitWebDriver in place of the program: runs it, and records its
# process id and, once it ends, its exit status, which the driver does not report.
# The driver may kill this script as the session ends, before the program has
# finished closing: the status is written by a subshell, which outlives it.
(
  "$TORVANE_APP" "$@" &
  echo $! > "$TORVANE_PID_FILE"
  wait $!
  status=$?
  echo "$status" > "$TORVANE_EXIT_FILE"
  exit "$status"
) &
wait $!
