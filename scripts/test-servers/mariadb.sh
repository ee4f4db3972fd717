#!/usr/bin/env bash
# MariaDB servers for the MySQL tests, on loopback only, in a throw-away folder.
#
#   mariadb.sh start STATE_DIR   starts them and prints `export VAR=value` lines
#   mariadb.sh stop STATE_DIR    stops them (the folder can then be removed)
#
# Three instances share one freshly made data folder layout:
#   tls      TLS on, certificate for localhost/127.0.0.1 signed by a test CA,
#            holding the fixture database and the test users
#   notls    no TLS at all (clients that insist on TLS must refuse it)
#   wrongcn  TLS on, certificate signed by the same CA but for another host name
# The CA and the certificates are made here with openssl at every start and
# live only in STATE_DIR.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
cmd=${1:-}
STATE=${2:-}
if [ -z "$cmd" ] || [ -z "$STATE" ]; then
  echo "usage: $0 start|stop STATE_DIR" >&2
  exit 2
fi

DB_NAME=vantrel_test
SCRATCH_DB=vantrel_scratch
DB_USER=vantrel
DB_RESTRICTED_USER=vantrel_nodelete
START_LIMIT=60

log() { echo "mariadb.sh: $*" >&2; }

find_bin() {
  local name
  for name in "$@"; do
    if command -v "$name" >/dev/null 2>&1; then command -v "$name"; return 0; fi
    for dir in /usr/sbin /usr/bin /usr/local/sbin /usr/local/bin; do
      if [ -x "$dir/$name" ]; then echo "$dir/$name"; return 0; fi
    done
  done
  return 1
}

stop_instance() {
  local dir=$1 pid
  [ -f "$dir/mysqld.pid" ] || return 0
  pid=$(cat "$dir/mysqld.pid" 2>/dev/null || true)
  [ -n "$pid" ] || return 0
  if kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -f "$dir/mysqld.pid"
}

if [ "$cmd" = stop ]; then
  for inst in tls notls wrongcn; do
    stop_instance "$STATE/$inst"
  done
  exit 0
fi
if [ "$cmd" != start ]; then
  echo "usage: $0 start|stop STATE_DIR" >&2
  exit 2
fi

# A failed start leaves nothing running behind.
trap 'rc=$?; if [ $rc -ne 0 ]; then for inst in tls notls wrongcn; do stop_instance "$STATE/$inst"; done; fi' EXIT

MYSQLD=$(find_bin mariadbd mysqld) || { log "no mariadbd found"; exit 1; }
INSTALL_DB=$(find_bin mariadb-install-db mysql_install_db) || { log "no mariadb-install-db found"; exit 1; }
CLIENT=$(find_bin mariadb mysql) || { log "no mariadb client found"; exit 1; }
ADMIN=$(find_bin mariadb-admin mysqladmin) || { log "no mariadb-admin found"; exit 1; }

mkdir -p "$STATE"
STATE=$(cd "$STATE" && pwd)
# The server must be able to reach its folders, also when it runs as another user.
chmod 755 "$STATE"

USER_ARGS=()
if [ "$(id -u)" -eq 0 ]; then USER_ARGS=(--user=root); fi

random_secret() { openssl rand -hex 12; }
DB_PASSWORD=$(random_secret)
DB_RESTRICTED_PASSWORD=$(random_secret)

# --- certificates ------------------------------------------------------------
CERTS=$STATE/certs
mkdir -p "$CERTS"
make_server_cert() {  # name subjectAltName
  local name=$1 san=$2
  openssl req -new -newkey rsa:2048 -nodes -keyout "$CERTS/$name-key.pem" \
    -subj "/CN=${san#*:}" -out "$CERTS/$name.csr" 2>/dev/null
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n' \
    "$san" >"$CERTS/$name.ext"
  openssl x509 -req -in "$CERTS/$name.csr" -CA "$CERTS/ca.pem" -CAkey "$CERTS/ca-key.pem" \
    -CAcreateserial -days 2 -sha256 -extfile "$CERTS/$name.ext" -out "$CERTS/$name.pem" 2>/dev/null
}
openssl req -x509 -new -newkey rsa:2048 -nodes -keyout "$CERTS/ca-key.pem" -days 2 -sha256 \
  -subj "/CN=Vantrel test CA" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" -out "$CERTS/ca.pem" 2>/dev/null
make_server_cert server "DNS:localhost,IP:127.0.0.1"
make_server_cert wrongcn "DNS:db.example.invalid"
chmod 644 "$CERTS"/*.pem

# --- ports -------------------------------------------------------------------
# port_in_use and pick_port
# shellcheck source=common.bash
source "$ROOT/scripts/test-servers/common.bash"

# --- data folder ---------------------------------------------------------------
TEMPLATE=$STATE/template
rm -rf "$TEMPLATE"
mkdir -p "$TEMPLATE"
if ! "$INSTALL_DB" "${USER_ARGS[@]}" --datadir="$TEMPLATE" --auth-root-authentication-method=normal \
      --skip-test-db --skip-name-resolve >"$STATE/install-db.log" 2>&1; then
  log "mariadb-install-db failed:"; cat "$STATE/install-db.log" >&2
  exit 1
fi

# start_instance NAME TLS(yes|no) CERTNAME -> sets PORT_<NAME>
start_instance() {
  local name=$1 tls=$2 cert=$3 dir=$STATE/$1 port attempt pid deadline
  for attempt in 1 2 3; do
    stop_instance "$dir"
    rm -rf "$dir"
    mkdir -p "$dir"
    cp -a "$TEMPLATE" "$dir/data"
    port=$(pick_port)
    {
      echo "[mariadbd]"
      echo "datadir=$dir/data"
      echo "socket=$dir/mysqld.sock"
      echo "pid-file=$dir/mysqld.pid"
      echo "log-error=$dir/error.log"
      echo "port=$port"
      echo "bind-address=127.0.0.1"
      echo "skip-name-resolve"
      # Server defaults unlike what clients need, and the client's handshake
      # character set ignored: a client gets utf8mb4 only by asking for it.
      echo "character-set-server=latin1"
      echo "collation-server=latin1_swedish_ci"
      echo "skip-character-set-client-handshake"
      echo "innodb_buffer_pool_size=32M"
      echo "innodb_log_file_size=16M"
      echo "performance_schema=OFF"
      echo "max_connections=60"
      echo "skip-log-bin"
      if [ "$tls" = yes ]; then
        echo "ssl-ca=$CERTS/ca.pem"
        echo "ssl-cert=$CERTS/$cert.pem"
        echo "ssl-key=$CERTS/$cert-key.pem"
      fi
    } >"$dir/my.cnf"
    "$MYSQLD" --defaults-file="$dir/my.cnf" "${USER_ARGS[@]}" >/dev/null 2>&1 &
    pid=$!
    deadline=$(( SECONDS + START_LIMIT ))
    while [ $SECONDS -lt $deadline ]; do
      if ! kill -0 "$pid" 2>/dev/null; then break; fi
      if "$ADMIN" --no-defaults --protocol=socket --socket="$dir/mysqld.sock" -uroot ping >/dev/null 2>&1 \
         && port_in_use "$port"; then
        echo "$pid" >"$dir/mysqld.pid"
        printf -v "PORT_${name^^}" '%s' "$port"
        return 0
      fi
      sleep 0.2
    done
    if kill -0 "$pid" 2>/dev/null; then
      kill -KILL "$pid" 2>/dev/null || true
      log "instance $name did not accept connections within ${START_LIMIT}s"
      tail -n 30 "$dir/error.log" >&2 || true
      exit 1
    fi
    log "instance $name exited during start (attempt $attempt):"
    tail -n 15 "$dir/error.log" >&2 || true
  done
  log "instance $name could not be started"
  exit 1
}

sql_root() {  # DIR: runs SQL from stdin as root over the instance's socket
  "$CLIENT" --no-defaults --protocol=socket --socket="$1/mysqld.sock" -uroot --default-character-set=utf8mb4 "${@:2}"
}

start_instance tls yes server
start_instance notls no none
start_instance wrongcn yes wrongcn

# Accounts: only the test users, reachable over TCP with mysql_native_password.
sql_root "$STATE/tls" <<SQL
DELETE FROM mysql.global_priv WHERE User = '';
FLUSH PRIVILEGES;
CREATE DATABASE $DB_NAME CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
CREATE USER '$DB_USER'@'%' IDENTIFIED VIA mysql_native_password USING PASSWORD('$DB_PASSWORD');
GRANT ALL PRIVILEGES ON \`$DB_NAME\`.* TO '$DB_USER'@'%';
CREATE DATABASE $SCRATCH_DB CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
GRANT ALL PRIVILEGES ON \`$SCRATCH_DB\`.* TO '$DB_USER'@'%';
CREATE USER '$DB_RESTRICTED_USER'@'%' IDENTIFIED VIA mysql_native_password USING PASSWORD('$DB_RESTRICTED_PASSWORD');
GRANT SELECT, INSERT, UPDATE ON \`$DB_NAME\`.* TO '$DB_RESTRICTED_USER'@'%';
GRANT SELECT, INSERT, UPDATE ON \`$SCRATCH_DB\`.* TO '$DB_RESTRICTED_USER'@'%';
FLUSH PRIVILEGES;
SQL
# A user whose server-side authentication is a method clients must not accept
# from us (ed25519), when the server has that plugin.
ED_EXPORTS=""
if sql_root "$STATE/tls" -e "INSTALL SONAME 'auth_ed25519'" >/dev/null 2>&1; then
  ED_PASSWORD=$(random_secret)
  sql_root "$STATE/tls" <<SQL
CREATE USER 'vantrel_ed'@'%' IDENTIFIED VIA ed25519 USING PASSWORD('$ED_PASSWORD');
GRANT SELECT ON \`$DB_NAME\`.* TO 'vantrel_ed'@'%';
SQL
  ED_EXPORTS="export VANTREL_MYSQL_ED25519_USER=vantrel_ed
export VANTREL_MYSQL_ED25519_PASSWORD=$ED_PASSWORD"
fi
for f in "$ROOT"/tests/fixtures/mysql/*.sql; do
  [ -e "$f" ] || continue
  if ! sql_root "$STATE/tls" "$DB_NAME" <"$f"; then
    log "loading $f failed"
    exit 1
  fi
done
# The catalogue's row figures are estimates; refresh them once for the fixture.
sql_root "$STATE/tls" "$DB_NAME" -N -e "SELECT CONCAT('ANALYZE TABLE \`', REPLACE(table_name, '\`', '\`\`'), '\`;') FROM information_schema.tables WHERE table_schema = DATABASE() AND table_type = 'BASE TABLE'" \
  | sql_root "$STATE/tls" "$DB_NAME" >/dev/null

cat <<EOF
export VANTREL_MYSQL_HOST=127.0.0.1
export VANTREL_MYSQL_PORT=$PORT_TLS
export VANTREL_MYSQL_NOTLS_PORT=$PORT_NOTLS
export VANTREL_MYSQL_WRONGCN_PORT=$PORT_WRONGCN
export VANTREL_MYSQL_USER=$DB_USER
export VANTREL_MYSQL_PASSWORD=$DB_PASSWORD
export VANTREL_MYSQL_DATABASE=$DB_NAME
export VANTREL_MYSQL_SCRATCH_DATABASE=$SCRATCH_DB
export VANTREL_MYSQL_RESTRICTED_USER=$DB_RESTRICTED_USER
export VANTREL_MYSQL_RESTRICTED_PASSWORD=$DB_RESTRICTED_PASSWORD
export VANTREL_MYSQL_CA=$CERTS/ca.pem
export VANTREL_MYSQL_SOCKET=$STATE/tls/mysqld.sock
EOF
if [ -n "$ED_EXPORTS" ]; then echo "$ED_EXPORTS"; fi
