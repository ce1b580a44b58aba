#!/bin/sh
# Runs inside Xvfb: a home folder of its own, any busy loops asked for, the launches; the loops
# are stopped by their pids.
set -eu
cd "$(dirname "$0")"
BENCH_HOME=$(mktemp -d /tmp/quorvel-startup.XXXXXX)
export HOME="$BENCH_HOME" XDG_CONFIG_HOME="$BENCH_HOME/.config" XDG_DATA_HOME="$BENCH_HOME/.local/share" \
  XDG_CACHE_HOME="$BENCH_HOME/.cache" XDG_RUNTIME_DIR="$BENCH_HOME/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
PIDS=
cleanup() {
  for p in $PIDS; do kill "$p" 2>/dev/null || true; done
  for p in $PIDS; do wait "$p" 2>/dev/null || true; done
  rm -rf "$BENCH_HOME" 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

load=0
bus=1
prev=
for a in "$@"; do
  [ "$prev" = --load ] && load=$a
  [ "$a" = --no-session-bus ] && bus=0
  prev=$a
done
n=0
while [ "$n" -lt "$load" ]; do
  timeout 900 sh -c 'while :; do :; done' &
  PIDS="$PIDS $!"
  n=$((n + 1))
done
[ "$load" -eq 0 ] || sleep 10  # let the load average follow the loops

# A desktop session has its message bus running; without one, every launch would spend a good
# part of a second starting one (and the accessibility bus) that no user waits for.
if [ "$bus" -eq 1 ]; then
  dbus-run-session -- node ./startup.mjs "$@"
else
  node ./startup.mjs "$@"
fi
