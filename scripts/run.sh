#!/usr/bin/env bash
# Sets up the machine, builds the daemon, and runs it in the foreground on the sample configuration
# of examples/ together with the local demo insurer; submits one sample claim and prints the answer.
# The daemon keeps running until Ctrl-C.
#   Root directory of the demo: build/demo (configuration, logs, certificates, submission files).
# The build is scripts/test.sh's normal build (scripts/builds.sh), so either script may run first.
# Usage: scripts/run.sh [--configure-only]   (--configure-only: set up build/ and stop)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/builds.sh
bash scripts/install-deps.sh
configure build
[ "${1:-}" = "--configure-only" ] && exit 0
build build vivaz vivaz_demo_insurer

root=$PWD/build/demo
destination=$root/demo
mkdir -p "$destination"

# Test certificates for the demo only.
bash examples/make_demo_certs.sh "$destination"

insurer_pid='' daemon_pid=''
stop_all() {
  [ -n "$daemon_pid" ] && kill -TERM "$daemon_pid" 2>/dev/null && wait "$daemon_pid" 2>/dev/null
  [ -n "$insurer_pid" ] && kill -TERM "$insurer_pid" 2>/dev/null && wait "$insurer_pid" 2>/dev/null
  true
}
trap stop_all EXIT
trap 'exit 130' INT TERM

# The demo insurer writes its endpoint, then one line per request, to demo_insurer.log.
build/examples/vivaz_demo_insurer examples/demo_answer_v4.txt \
  "$destination/insurer.crt" "$destination/insurer.key" >"$root/demo_insurer.log" 2>&1 &
insurer_pid=$!
endpoint=''
for _ in $(seq 1 50); do
  endpoint=$(sed -n 's/^endpoint //p' "$root/demo_insurer.log")
  [ -n "$endpoint" ] && break
  kill -0 "$insurer_pid" 2>/dev/null || { cat "$root/demo_insurer.log"; exit 1; }
  sleep 0.1
done
[ -n "$endpoint" ] || { echo "The demo insurer did not start" >&2; exit 1; }
echo "Demo insurer at $endpoint"

sed -e "s|@ROOT@|$root|g" -e "s|@ENDPOINT@|$endpoint|g" examples/vivaz.conf >"$root/vivaz.conf"
build/driver/vivaz -c "$root/vivaz.conf" &
daemon_pid=$!
echo "vivaz running (pid $daemon_pid), log in $root/vivaz.log"

# One sample claim: as JSON through the REST listener when it answers, else as a request file.
claim=$(cat examples/sample_claim_v2.txt)
json_claim=$(printf '%s' "$claim" | sed -e 's/\\/\\\\/g' -e 's/"/\\"/g')
answer=''
for _ in $(seq 1 20); do  # the listener starts within a second or so
  rc=0
  answer=$(curl -s --max-time 10 -H 'Content-Type: application/json' \
    -d "{\"destination\": \"demo\", \"input\": \"$json_claim\"}" \
    http://127.0.0.1:9000/dentalClaim) || rc=$?
  [ "$rc" -eq 7 ] && kill -0 "$daemon_pid" 2>/dev/null && { sleep 0.5; continue; }
  break
done
case $answer in *'"output"'*) ;; *) answer='' ;; esac
if [ -n "$answer" ]; then
  echo "Answer over REST:"
  echo "$answer"
else
  echo "No REST answer; submitting the claim as $destination/input.001"
  rm -f "$destination/output.001" "$destination/_nput.001"
  cp examples/sample_claim_v2.txt "$destination/input.001"
  for _ in $(seq 1 60); do
    [ -f "$destination/output.001" ] && break
    sleep 0.5
  done
  echo "Answer file $destination/output.001 (<sequence>,<status>,<suffix>,<CDAnet answer>):"
  cat "$destination/output.001" 2>/dev/null || echo "(none yet)"
  echo
fi

echo "The daemon keeps running; Ctrl-C stops it."
wait "$daemon_pid"
