#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Vantrel need.
# Idempotent: packages already present are left alone, and apt is only called
# when something is missing.
#   --fuzz  also the clang toolchain and sanitizer runtimes that scripts/fuzz.sh
#           needs (left out of the normal set-up to keep it short).
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build pkg-config git lld
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6svg6 libqt6sql6-sqlite
  qcoro-qt6-dev
  nlohmann-json3-dev libssl-dev openssl
  libmariadb-dev mariadb-server mariadb-client
  libssh-dev openssh-server
  libcpp-httplib-dev
  qtkeychain-qt6-dev libsecret-1-0 gnome-keyring dbus-daemon dbus-bin
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth fonts-dejavu-core
  dpkg-dev file lintian appstream desktop-file-utils
)
FUZZ_PACKAGES=(clang libclang-rt-14-dev)
if [ "${1:-}" = "--fuzz" ]; then
  PACKAGES+=("${FUZZ_PACKAGES[@]}")
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# A freshly installed OpenSSH server would start (and enable) the system's sshd;
# the tests run their own on a high loopback port and the machine needs none.
# While apt runs, a policy-rc.d of ours refuses service starts (unless the
# machine already has one), and a system sshd this install made is disabled.
new_sshd=0
for p in "${missing[@]}"; do
  if [ "$p" = openssh-server ]; then new_sshd=1; fi
done
policy=/usr/sbin/policy-rc.d
own_policy=0
if [ "$new_sshd" = 1 ] && [ ! -e "$policy" ]; then
  printf '#!/bin/sh\n# left by Vantrel setup while it installs packages\nexit 101\n' | $SUDO tee "$policy" >/dev/null
  $SUDO chmod 755 "$policy"
  own_policy=1
  trap '$SUDO rm -f "$policy"' EXIT
fi
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
if [ "$own_policy" = 1 ]; then
  $SUDO rm -f "$policy"
  trap - EXIT
fi
if [ "$new_sshd" = 1 ]; then
  if [ -d /run/systemd/system ]; then
    $SUDO systemctl disable --now ssh.service ssh.socket >/dev/null 2>&1 || true
  else
    $SUDO update-rc.d ssh disable >/dev/null 2>&1 || true
    $SUDO service ssh stop >/dev/null 2>&1 || true
  fi
fi
# A freshly installed MariaDB server may start a system instance; the tests
# run their own instances and do not need it.
