#!/usr/bin/env bash
# End-to-end load run: N concurrent JSON claims through the daemon's REST listener to the local demo
# insurer (HTTPS), and as the floor the same number of concurrent SOAP calls straight to the insurer,
# replaying the signed envelope the daemon sent. Prints claims per second, p50/p99 latency, the
# daemon's peak memory and the ratio daemon/floor for each concurrency.
# Usage: benchmarks/e2e_load.sh [CONCURRENCY...]   (default: 1 8 64; JOBS=n limits the build)
set -euo pipefail
cd "$(dirname "$0")/.."
levels=("$@")
[ "${#levels[@]}" -eq 0 ] && levels=(1 8 64)

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_BENCHMARKS=ON >/dev/null
cmake --build build-bench -j "${JOBS:-$(nproc)}" --target vivaz vivaz_demo_insurer vivaz_load_client >/dev/null

root=$(mktemp -d /tmp/vivaz-load.XXXXXX)
destination=$root/demo
bash examples/make_demo_certs.sh "$destination"

insurer_pid='' daemon_pid=''
finish() {
  [ -n "$daemon_pid" ] && kill -TERM "$daemon_pid" 2>/dev/null && wait "$daemon_pid" 2>/dev/null
  [ -n "$insurer_pid" ] && kill -TERM "$insurer_pid" 2>/dev/null && wait "$insurer_pid" 2>/dev/null
  rm -rf "$root"
}
trap finish EXIT

# The answer without its accented letter: a signed answer holding one does not verify yet.
sed 's/\x90/E/g' examples/demo_answer_v4.txt >"$root/answer.txt"
build-bench/examples/vivaz_demo_insurer --save-request "$root/soap_request.xml" --sign "$destination/ca.pem" \
  "$root/answer.txt" "$destination/insurer.crt" "$destination/insurer.key" >"$root/demo_insurer.log" 2>&1 &
insurer_pid=$!
endpoint=''
for _ in $(seq 1 50); do
  endpoint=$(sed -n 's/^endpoint //p' "$root/demo_insurer.log")
  [ -n "$endpoint" ] && break
  sleep 0.1
done
[ -n "$endpoint" ] || { echo "the demo insurer did not start" >&2; exit 1; }

port=$(( 20000 + RANDOM % 20000 ))
# Errors only in the log, requests signed as an insurer with WS-Security would want them.
sed -e "s|@ROOT@|$root|g" -e "s|@ENDPOINT@|$endpoint|g" -e "s|^Port=9000|Port=$port|" \
  -e "s|^LogLevel=4|LogLevel=2|" examples/vivaz.conf >"$root/vivaz.conf"
cat >>"$root/vivaz.conf" <<EOF
WS-Security=1
Authentication=BinarySecurityToken
SignMessageBody=1
EOF
build-bench/driver/vivaz -c "$root/vivaz.conf" >"$root/console.log" 2>&1 &
daemon_pid=$!

claim=$(sed -e 's/\\/\\\\/g' -e 's/"/\\"/g' examples/sample_claim_v2.txt)
printf '{"destination": "demo", "input": "%s"}' "$claim" >"$root/claim.json"
rest=http://127.0.0.1:$port/dentalClaim
for _ in $(seq 1 50); do
  curl -s -o /dev/null --max-time 5 -d @"$root/claim.json" "$rest" && break
  sleep 0.2
done
# One claim first: it must succeed, and it leaves the signed envelope for the floor.
first=$(curl -s --max-time 30 -H 'Content-Type: application/json' -d @"$root/claim.json" "$rest")
case $first in *',0,'*) ;; *) echo "the daemon does not answer claims with status 0: $first" >&2; exit 1 ;; esac
[ -s "$root/soap_request.xml" ] || { echo "no SOAP request was saved" >&2; exit 1; }
action=$(cat "$root/soap_request.xml.action")

value() { sed -n "s/.*$1=\([^ ]*\).*/\1/p" <<<"$2"; }
printf '%-6s %12s %9s %9s %12s %9s %9s %7s %10s\n' clients daemon/s p50_ms p99_ms floor/s p50_ms p99_ms ratio peak_kB
for n in "${levels[@]}"; do
  total=$(( n * 50 < 200 ? 200 : n * 50 ))
  d=$(build-bench/benchmarks/vivaz_load_client "$rest" "$root/claim.json" "$n" "$total" \
      'Content-Type: application/json' || true)
  f=$(LOAD_ACCEPT='zuv:response' build-bench/benchmarks/vivaz_load_client "$endpoint" "$root/soap_request.xml" \
      "$n" "$total" 'Content-Type: text/xml; charset=utf-8' "SOAPAction: \"$action\"" || true)
  peak=$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\).*/\1/p' "/proc/$daemon_pid/status")
  dr=$(value per_second "$d"); fr=$(value per_second "$f")
  ratio=$(awk -v a="$dr" -v b="$fr" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')
  printf '%-6s %12s %9s %9s %12s %9s %9s %7s %10s\n' "$n" "$dr" "$(value p50_ms "$d")" "$(value p99_ms "$d")" \
    "$fr" "$(value p50_ms "$f")" "$(value p99_ms "$f")" "$ratio" "$peak"
  case $d in *'failed=0 '*) ;; *) echo "  daemon: $d" ;; esac
  case $f in *'failed=0 '*) ;; *) echo "  floor: $f" ;; esac
done
