#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, test and run the
# project. Safe to run again: it installs only what is missing.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/.." && pwd)

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libssl-dev openssl
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang libclang-rt-14-dev
  nodejs npm
  libldap-dev libp11-kit-dev
  libnss3-dev
)
# Peers and services used by the tests only.
packages+=(gnutls-bin libnss3-tools softhsm2 opensc)
# The directory tests start slapd of their own; the package must not set up
# or start a system directory (preseeded below).
packages+=(slapd ldap-utils)
# Locale sources, compiled by the time-text tests into a folder of their own.
packages+=(locales)

# Tools that may come from elsewhere than their Debian package (a Node.js
# build that bundles npm): present when the command is there.
declare -A provided_by=([nodejs]=node [npm]=npm)

missing=()
for p in "${packages[@]}"; do
  if [[ -n "${provided_by[$p]:-}" ]] && command -v "${provided_by[$p]}" >/dev/null 2>&1; then
    continue
  fi
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  echo "slapd slapd/no_configuration boolean true" | $sudo debconf-set-selections
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Third-party sources fetched at a pinned version (not committed).
for fetch in "$here"/fetch-*.sh; do
  [ -e "$fetch" ] || continue
  bash "$fetch" "$top"
done
echo "setup: done"
