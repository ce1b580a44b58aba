#!/bin/sh
# Runs inside Xvfb: starts WebKitWebDriver on a free loopback port, runs the tests, stops the
# driver by its pid.
set -eu
cd "$(dirname "$0")"
E2E_HOME=$(mktemp -d /tmp/quorvel-e2e.XXXXXX)
export HOME="$E2E_HOME" XDG_CONFIG_HOME="$E2E_HOME/.config" XDG_DATA_HOME="$E2E_HOME/.local/share" \
  XDG_CACHE_HOME="$E2E_HOME/.cache" XDG_RUNTIME_DIR="$E2E_HOME/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# A port the machine test links to its simulated controller; absent for every other test.
export QUORVEL_SERIAL_PORTS="$E2E_HOME/ttyQV0"
# A folder first on the application's search path, where tests put stand-ins for outside tools
# (the RD tool) while they need them.
export QUORVEL_E2E_BIN="$E2E_HOME/bin"
mkdir -p "$QUORVEL_E2E_BIN"
export PATH="$QUORVEL_E2E_BIN:$PATH"
# The driver's log, which also holds what the application it starts writes on its standard
# output: tests wait there for states that only the backend knows.
export QUORVEL_E2E_LOG="$E2E_HOME/driver.log"
# The application chooses its painting itself (on the CPU here: Xvfb offers no GPU), as it
# does for the user; nothing is set for it.

DRIVER=
stop_driver() {
  [ -n "$DRIVER" ] || return 0
  kill "$DRIVER" 2>/dev/null || true
  wait "$DRIVER" 2>/dev/null || true
  DRIVER=
}
cleanup() {
  stop_driver
  # The web view's helper processes may still be writing their caches for a moment.
  for _ in 1 2 3 4 5; do
    rm -rf "$E2E_HOME" 2>/dev/null && break
    sleep 0.2
  done
  return 0
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Each test file gets a driver of its own on a free loopback port: a driver that dies (it has
# crashed when a page went away) then fails only the file it served.
start_driver() {
  PORT=$(node -e 'const s=require("net").createServer();s.listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')
  export QUORVEL_DRIVER_PORT="$PORT"
  WebKitWebDriver --host=127.0.0.1 --port="$PORT" >>"$QUORVEL_E2E_LOG" 2>&1 &
  DRIVER=$!
  # Wait for the driver to answer (at most 10 s).
  i=0
  until node -e 'fetch(`http://127.0.0.1:${process.env.QUORVEL_DRIVER_PORT}/status`).then(r=>process.exit(r.ok?0:1),()=>process.exit(1))'; do
    i=$((i + 1))
    if [ "$i" -ge 100 ]; then
      echo "e2e: WebKitWebDriver did not start" >&2
      cat "$QUORVEL_E2E_LOG" >&2
      return 1
    fi
    sleep 0.1
  done
}

# Test files named on the command line run alone; otherwise every file runs. Other arguments
# (node's test options) go to every run and stay the positional parameters.
files=
n=$#
for a in "$@"; do
  case "$a" in
    *.test.mjs) files="$files $a" ;;
    *) set -- "$@" "$a" ;;
  esac
done
shift "$n"
[ -n "$files" ] || files=$(ls ./*.test.mjs)

rc=0
for f in $files; do
  start_driver || exit 1
  set +e
  node --test --test-concurrency=1 "$@" "$f"
  frc=$?
  set -e
  stop_driver
  # An application that a failed start left running holds this home's single-instance lock and
  # would fail every later file.
  if pkill -f "^$QUORVEL_APP( |\$)" 2>/dev/null; then
    # It ends on its own once it has stopped its work (at most 5 s); else it is ended.
    i=0
    while pgrep -f "^$QUORVEL_APP( |\$)" >/dev/null && [ "$i" -lt 50 ]; do
      i=$((i + 1))
      sleep 0.1
    done
    pkill -9 -f "^$QUORVEL_APP( |\$)" 2>/dev/null || true
  fi
  if [ "$frc" -ne 0 ]; then
    rc=$frc
    echo "--- driver log ($f) ---" >&2
    tail -n 50 "$QUORVEL_E2E_LOG" >&2
  fi
  : >"$QUORVEL_E2E_LOG"
done
exit "$rc"
