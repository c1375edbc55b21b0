#!/bin/sh
# Runs one Windows program under Wine: wine-run.sh WINE PROGRAM [ARGS...]
#
# Where its output goes: with the build tree's kept-alive server running (the tests' fixture,
# wine-server.sh, whose pid file VEL_WINE_SERVER_PIDFILE names), straight to the caller.
# Without it (test discovery, which ctest runs before any fixture), the program starts a
# server and Wine's background services, which inherit its output and live until that server
# quits, 3 s after the program; a caller reading a pipe would wait for them. The output then
# goes through files, which nobody waits on, and is passed on when the program ends.
#
# Now and then the 32-bit Wine loader itself dies of SIGSEGV, natively, after the program has
# run to its end; seen under parallel test runs, in any test program. That is Wine failing,
# not the program: a fault in the program is raised inside Wine as a Windows exception and
# ends it with that exception's code, never with a signal. Such a run is repeated once, and
# said so on stderr; a program that fails again, or fails any other way, fails the test.
wine=$1
shift

out=
err=
if [ -z "${VEL_WINE_SERVER_PIDFILE-}" ] || [ ! -s "$VEL_WINE_SERVER_PIDFILE" ]; then
  out=$(mktemp) && err=$(mktemp) || exit 1
  trap 'rm -f "$out" "$err"' EXIT
  trap 'cat "$out"; cat "$err" >&2; exit 1' INT TERM
fi

run() {
  if [ -z "$out" ]; then
    "$wine" "$@"
    return
  fi
  "$wine" "$@" >"$out" 2>"$err"
  status=$?
  cat "$out"
  cat "$err" >&2
  return "$status"
}

run "$@"
status=$?
if [ "$status" -eq 139 ]; then
  echo "wine-run: the Wine loader died of SIGSEGV; running $1 again" >&2
  run "$@"
  status=$?
fi
exit "$status"
