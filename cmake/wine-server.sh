#!/bin/sh
# Keeps one wineserver alive for a build tree's Wine prefix while ctest runs its Windows tests:
#   wine-server.sh start PIDFILE WINESERVER WINE    (WINEPREFIX and the rest in the environment)
#   wine-server.sh stop PIDFILE
#
# Why: every Wine program that finds no server starts one, and with it Wine's background
# services (services.exe, explorer.exe, ...). Those inherit the program's output, ctest's pipe,
# and live until the server quits, 3 s after the program ends; ctest waits for the pipe, so
# each test took 3 s more than its program. A server kept alive by -p, whose services were
# started once with their output on /dev/null, makes every test as long as its program.
#
# The server persists 120 s past the last Wine program rather than for ever, so that a run
# stopped before its cleanup (an interrupted ctest) leaves nothing behind for long.
set -eu

idle_seconds=120

# The pid in PIDFILE, if it is a live wineserver (a pid may have been reused since).
server_pid() {
  [ -s "$1" ] || return 1
  pid=$(cat "$1")
  case $(cat "/proc/$pid/comm" 2>/dev/null) in
    wineserver*) echo "$pid" ;;
    *) return 1 ;;
  esac
}

# Whether the process has ended: no longer there, or a zombie nobody has reaped yet (the
# server's parent, this script's start, is long gone; in a container, pid 1 may never reap).
gone() {
  state=$(sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | cut -c1)
  [ -z "$state" ] || [ "$state" = Z ]
}

# SIGINT is what `wineserver -k` asks for: the server ends every process of the prefix, Wine's
# services among them, and then itself. SIGKILL if it has not within 10 s.
stop_server() {
  if pid=$(server_pid "$1"); then
    kill -INT "$pid" 2>/dev/null || true
    tries=0
    while ! gone "$pid" && [ "$tries" -lt 100 ]; do
      sleep 0.1
      tries=$((tries + 1))
    done
    if ! gone "$pid"; then
      echo "wine-server: wineserver $pid did not stop within 10 s; killing it" >&2
      kill -KILL "$pid" 2>/dev/null || true
    fi
  fi
  rm -f "$1"
}

# Whether the server has made its socket: it holds the lock file open in the folder where the
# socket appears. Until then a Wine program would start a server of its own.
server_ready() {
  for fd in /proc/"$1"/fd/*; do
    target=$(readlink "$fd" 2>/dev/null) || continue
    case $target in
      */lock) [ -S "${target%/lock}/socket" ] && return 0 ;;
    esac
  done
  return 1
}

case ${1-} in
start)
  pidfile=$2 wineserver=$3 wine=$4
  # A server left by an earlier run that never reached its cleanup.
  stop_server "$pidfile"
  # And the one test discovery's programs started just before; it quits 3 s after them.
  "$wineserver" -w
  # In the foreground (-f) so that $! is the server itself; with no terminal or pipe of
  # ctest's, so that the test ends when this script does.
  "$wineserver" -f -p"$idle_seconds" </dev/null >/dev/null 2>&1 &
  pid=$!
  echo "$pid" > "$pidfile"
  tries=0
  until server_ready "$pid"; do
    if gone "$pid"; then
      echo "wine-server: wineserver exited at start (another one running for $WINEPREFIX?)" >&2
      rm -f "$pidfile"
      exit 1
    fi
    if [ "$tries" -ge 200 ]; then
      echo "wine-server: wineserver $pid made no socket within 20 s" >&2
      stop_server "$pidfile"
      exit 1
    fi
    sleep 0.1
    tries=$((tries + 1))
  done
  # The services start now, with their output on /dev/null. Without this the first test's
  # program would start them on ctest's pipe, which then stays open while the server lives.
  "$wine" cmd /c exit </dev/null >/dev/null 2>&1 || true
  if gone "$pid"; then
    echo "wine-server: wineserver $pid quit during the warm-up" >&2
    rm -f "$pidfile"
    exit 1
  fi
  echo "wineserver $pid kept alive for $WINEPREFIX"
  ;;
stop)
  stop_server "$2"
  ;;
*)
  echo "usage: wine-server.sh start PIDFILE WINESERVER WINE | stop PIDFILE" >&2
  exit 2
  ;;
esac
