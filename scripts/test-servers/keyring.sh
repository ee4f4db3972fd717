#!/usr/bin/env bash
# A private session bus with an unlocked Secret Service keyring on it
# (gnome-keyring-daemon, secrets component only), in a throw-away folder, so
# that tests use a real keyring and never the user's own.
#
#   keyring.sh start STATE_DIR   starts them and prints `export VAR=value` lines
#   keyring.sh start-unset STATE_DIR   the same with no keyring set up: no
#                                default collection, as after cancelling the
#                                desktop's "create keyring" prompt
#   keyring.sh lock STATE_DIR    locks the keyring's collection (it stays locked)
#   keyring.sh stop STATE_DIR    stops them (the folder can then be removed)
set -euo pipefail

cmd=${1:-}
STATE=${2:-}
if [ -z "$cmd" ] || [ -z "$STATE" ]; then
  echo "usage: $0 start|start-unset|lock|stop STATE_DIR" >&2
  exit 2
fi

START_LIMIT=30
# The password of the throw-away "login" collection; only locking needs it to exist.
PASSWORD=vantrel-test-keyring

log() { echo "keyring.sh: $*" >&2; }

# shellcheck source=common.bash
source "$(dirname "$0")/common.bash"

bus_call() {
  DBUS_SESSION_BUS_ADDRESS="unix:path=$STATE/bus" dbus-send --session --print-reply "$@"
}

case "$cmd" in
stop)
  stop_pid "$STATE/keyring.pid"
  stop_pid "$STATE/dbus.pid"
  exit 0
  ;;
lock)
  bus_call --dest=org.freedesktop.secrets /org/freedesktop/secrets org.freedesktop.Secret.Service.Lock \
    array:objpath:/org/freedesktop/secrets/collection/login >/dev/null
  exit 0
  ;;
start | start-unset) ;;
*)
  echo "usage: $0 start|start-unset|lock|stop STATE_DIR" >&2
  exit 2
  ;;
esac

for bin in dbus-daemon dbus-send gnome-keyring-daemon; do
  command -v "$bin" >/dev/null || { log "$bin not found (run scripts/setup.sh)"; exit 1; }
done

mkdir -p "$STATE"
STATE=$(cd "$STATE" && pwd)
mkdir -p "$STATE/data" "$STATE/run" "$STATE/config"
chmod 700 "$STATE/run"
trap 'rc=$?; if [ $rc -ne 0 ]; then stop_pid "$STATE/keyring.pid"; stop_pid "$STATE/dbus.pid"; fi' EXIT

dbus-daemon --session --fork --nopidfile --address="unix:path=$STATE/bus" --print-pid=3 \
  3>"$STATE/dbus.pid" </dev/null >"$STATE/dbus.log" 2>&1
export DBUS_SESSION_BUS_ADDRESS="unix:path=$STATE/bus"

# The keyring keeps its files under STATE only; --unlock makes and unlocks the
# "login" collection with the password read from standard input. Unset: the
# default is named but was never made, and no prompt can be shown, so asking
# to make one fails as a cancelled prompt does.
if [ "$cmd" = start-unset ]; then
  mkdir -p "$STATE/data/keyrings"
  printf 'login' >"$STATE/data/keyrings/default"
  XDG_DATA_HOME="$STATE/data" XDG_RUNTIME_DIR="$STATE/run" XDG_CONFIG_HOME="$STATE/config" \
    gnome-keyring-daemon --foreground --components=secrets >"$STATE/keyring.log" 2>&1 </dev/null &
else
  printf '%s' "$PASSWORD" | XDG_DATA_HOME="$STATE/data" XDG_RUNTIME_DIR="$STATE/run" XDG_CONFIG_HOME="$STATE/config" \
    gnome-keyring-daemon --foreground --unlock --components=secrets >"$STATE/keyring.log" 2>&1 &
fi
echo $! >"$STATE/keyring.pid"

for _ in $(seq 1 $((START_LIMIT * 10))); do
  if bus_call --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner \
      string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
    echo "export DBUS_SESSION_BUS_ADDRESS='unix:path=$STATE/bus'"
    exit 0
  fi
  kill -0 "$(cat "$STATE/keyring.pid")" 2>/dev/null || break
  sleep 0.1
done
log "the keyring did not start; its log:"
cat "$STATE/keyring.log" >&2 || true
exit 1
