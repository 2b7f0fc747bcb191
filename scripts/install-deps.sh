#!/usr/bin/env bash
# Installs every Debian package that building and testing the daemon need.
# Idempotent: asks apt only for what is missing, and refreshes the package lists only then.
set -euo pipefail

packages=(
  build-essential cmake pkg-config ninja-build ccache lld
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev openssl
  libcurl4-openssl-dev
  gsoap libgsoap-dev zlib1g-dev
  nlohmann-json3-dev
  xmlsec1
  uuid-dev
  clang libclang-rt-14-dev
  # scripts/tidy.sh: the static checks of .clang-tidy
  clang-tidy
  # keytool: the key-store tests make genuine Java key stores with it
  openjdk-17-jre-headless
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
