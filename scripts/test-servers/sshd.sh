#!/usr/bin/env bash
# An OpenSSH server for the SSH tunnel tests, on loopback only, in a throw-away
# folder, in front of the MariaDB test servers (it forwards TCP to localhost and
# 127.0.0.1 and nothing else, and gives no shell).
#
#   sshd.sh start STATE_DIR   starts it and prints `export VAR=value` lines
#   sshd.sh drop STATE_DIR    ends every SSH connection open to it (the server
#                             keeps listening): a tunnel dropped mid-session
#   sshd.sh stop STATE_DIR    stops it (the folder can then be removed)
#
# Everything it uses is made here at every start and lives in STATE_DIR: its
# config, its host key, a spare host key (for "the server's key changed"), the
# client keys (one plain, one with a passphrase, one for an agent) and the
# authorized_keys that lists them. The server runs in a mount namespace of its
# own, where a tmpfs gives it the privilege-separation folder it wants
# (/run/sshd) and a copy of /etc/shadow gives the login user a password made
# here, so that password logins work without touching a system file.
set -euo pipefail
SELF=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")

cmd=${1:-}
STATE=${2:-}
if [ -z "$cmd" ] || [ -z "$STATE" ]; then
  echo "usage: $0 start|drop|stop STATE_DIR" >&2
  exit 2
fi
START_LIMIT=30

log() { echo "sshd.sh: $*" >&2; }
# shellcheck source=common.bash
source "$(dirname "$SELF")/common.bash"

# The processes serving open connections are the listener's children.
drop_connections() {
  local pid child
  [ -f "$STATE/sshd.pid" ] || return 0
  pid=$(cat "$STATE/sshd.pid" 2>/dev/null || true)
  [ -n "$pid" ] || return 0
  for child in $(pgrep -P "$pid" 2>/dev/null || true); do
    kill -TERM "$child" 2>/dev/null || true
  done
}

stop_server() { stop_pid "$STATE/sshd.pid"; }

case "$cmd" in
stop)
  drop_connections
  stop_server
  exit 0
  ;;
drop)
  drop_connections
  exit 0
  ;;
start) ;;
*)
  echo "usage: $0 start|drop|stop STATE_DIR" >&2
  exit 2
  ;;
esac

SSHD=""
for candidate in /usr/sbin/sshd /usr/local/sbin/sshd; do
  if [ -x "$candidate" ]; then SSHD=$candidate; break; fi
done
[ -n "$SSHD" ] || { log "no sshd found (run scripts/setup.sh)"; exit 1; }
for bin in ssh-keygen unshare openssl; do
  command -v "$bin" >/dev/null || { log "$bin not found (run scripts/setup.sh)"; exit 1; }
done
if [ "$(id -u)" -ne 0 ]; then
  log "needs root: the server switches to the login user and checks its password"
  exit 1
fi

mkdir -p "$STATE"
STATE=$(cd "$STATE" && pwd)
chmod 755 "$STATE"
trap 'rc=$?; if [ $rc -ne 0 ]; then stop_server; fi' EXIT

LOGIN_USER=$(id -un)
PASSWORD=$(openssl rand -hex 12)
PASSPHRASE=$(openssl rand -hex 12)

rm -f "$STATE"/host_* "$STATE"/spare_host_* "$STATE"/client_* "$STATE/authorized_keys"
ssh-keygen -q -t ed25519 -N '' -C vantrel-test-host -f "$STATE/host_ed25519"
ssh-keygen -q -t ed25519 -N '' -C vantrel-test-spare -f "$STATE/spare_host_ed25519"
ssh-keygen -q -t ed25519 -N '' -C vantrel-test-key -f "$STATE/client_key"
ssh-keygen -q -t ed25519 -N "$PASSPHRASE" -C vantrel-test-passphrase -f "$STATE/client_passphrase_key"
ssh-keygen -q -t ed25519 -N '' -C vantrel-test-agent -f "$STATE/client_agent_key"
cat "$STATE/client_key.pub" "$STATE/client_passphrase_key.pub" "$STATE/client_agent_key.pub" \
  >"$STATE/authorized_keys"
chmod 600 "$STATE"/host_ed25519 "$STATE"/spare_host_ed25519 "$STATE"/client_key \
  "$STATE"/client_passphrase_key "$STATE"/client_agent_key
chmod 644 "$STATE/authorized_keys"

# The login user's password, in a copy of the shadow file that only the
# server's mount namespace sees.
HASH=$(openssl passwd -6 "$PASSWORD")
awk -F: -v OFS=: -v user="$LOGIN_USER" -v hash="$HASH" '$1 == user { $2 = hash } { print }' /etc/shadow \
  >"$STATE/shadow"
chmod 600 "$STATE/shadow"
grep -q "^$LOGIN_USER:" "$STATE/shadow" || { log "no shadow entry for $LOGIN_USER"; exit 1; }

for attempt in 1 2 3; do
  PORT=$(pick_port)
  cat >"$STATE/sshd_config" <<EOF
ListenAddress 127.0.0.1:$PORT
HostKey $STATE/host_ed25519
PidFile $STATE/sshd.pid
AuthorizedKeysFile $STATE/authorized_keys
StrictModes no
UsePAM no
PermitRootLogin yes
AllowUsers $LOGIN_USER
PubkeyAuthentication yes
PasswordAuthentication yes
KbdInteractiveAuthentication no
PermitEmptyPasswords no
AllowTcpForwarding local
PermitOpen localhost:* 127.0.0.1:*
AllowAgentForwarding no
X11Forwarding no
PermitTTY no
PermitUserRC no
ForceCommand /bin/false
UseDNS no
MaxStartups 50:30:100
MaxSessions 50
LogLevel VERBOSE
EOF
  rm -f "$STATE/sshd.pid"
  : >"$STATE/sshd.log"
  # -D keeps it in the foreground (the pid file names it); -t checks the config first.
  unshare --mount --propagation private sh -c '
      set -e
      mount -t tmpfs -o mode=755 tmpfs /run
      mkdir -m 755 /run/sshd
      mount --bind "$1/shadow" /etc/shadow
      "$2" -t -f "$1/sshd_config" >>"$1/sshd.log" 2>&1
      exec "$2" -D -f "$1/sshd_config" -E "$1/sshd.log"' sh "$STATE" "$SSHD" </dev/null >/dev/null 2>&1 &
  launcher=$!
  deadline=$(( SECONDS + START_LIMIT ))
  while [ $SECONDS -lt $deadline ]; do
    kill -0 "$launcher" 2>/dev/null || break
    if [ -s "$STATE/sshd.pid" ] && port_in_use "$PORT"; then
      cat <<EOF
export VANTREL_SSHD_HOST=127.0.0.1
export VANTREL_SSHD_PORT=$PORT
export VANTREL_SSHD_USER=$LOGIN_USER
export VANTREL_SSHD_PASSWORD=$PASSWORD
export VANTREL_SSHD_KEY=$STATE/client_key
export VANTREL_SSHD_PASSPHRASE_KEY=$STATE/client_passphrase_key
export VANTREL_SSHD_KEY_PASSPHRASE=$PASSPHRASE
export VANTREL_SSHD_AGENT_KEY=$STATE/client_agent_key
export VANTREL_SSHD_HOST_KEY=$STATE/host_ed25519.pub
export VANTREL_SSHD_SPARE_HOST_KEY=$STATE/spare_host_ed25519.pub
export VANTREL_SSHD_DROP='$SELF drop $STATE'
EOF
      exit 0
    fi
    sleep 0.1
  done
  if kill -0 "$launcher" 2>/dev/null; then
    stop_server
    kill -TERM "$launcher" 2>/dev/null || true
    log "sshd did not listen within ${START_LIMIT}s; its log:"
    cat "$STATE/sshd.log" >&2 || true
    exit 1
  fi
  log "sshd exited during start (attempt $attempt):"
  tail -n 15 "$STATE/sshd.log" >&2 || true
done
log "sshd could not be started"
exit 1
