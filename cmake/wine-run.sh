#!/bin/sh
# Runs one Windows program under Wine: wine-run.sh WINE PROGRAM [ARGS...]
#
# Now and then the 32-bit Wine loader itself dies of SIGSEGV, natively, after the program has
# run to its end; seen under parallel test runs, in any test program. That is Wine failing,
# not the program: a fault in the program is raised inside Wine as a Windows exception and
# ends it with that exception's code, never with a signal. Such a run is repeated once, and
# said so on stderr; a program that fails again, or fails any other way, fails the test.
wine=$1
shift
"$wine" "$@"
status=$?
if [ "$status" -eq 139 ]; then
  echo "wine-run: the Wine loader died of SIGSEGV; running $1 again" >&2
  "$wine" "$@"
  status=$?
fi
exit "$status"
