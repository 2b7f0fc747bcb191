#!/usr/bin/env bash
# Makes test certificates for the demo in DIR (once): a CA (ca.pem), the demo insurer's server
# certificate (insurer.crt, insurer.key) and the provider's client certificate with its key
# (provider.pem). For trying the daemon locally only; never use them with a real insurer.
# Usage: examples/make_demo_certs.sh DIR
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"
[ -f provider.pem ] && exit 0
openssl req -x509 -newkey rsa:2048 -nodes -days 365 -subj "/CN=Demo CA" -keyout ca.key -out ca.pem 2>/dev/null
issue() {  # name, subject, extensions
  openssl req -newkey rsa:2048 -nodes -subj "$2" -keyout "$1.key" -out "$1.csr" 2>/dev/null
  printf '%s\n' "$3" >"$1.ext"
  openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 365 \
    -extfile "$1.ext" -out "$1.crt" 2>/dev/null
  rm -f "$1.csr" "$1.ext"
}
issue insurer "/CN=localhost" "subjectAltName=DNS:localhost,IP:127.0.0.1"
issue provider "/CN=Demo dental office" "extendedKeyUsage=clientAuth"
cat provider.crt provider.key >provider.pem
chmod 600 ./*.key provider.pem
