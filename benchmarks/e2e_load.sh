#!/usr/bin/env bash
# End-to-end load run: claims through the daemon as offices send them, side by side with the floor, a
# direct client of the same insurer doing the per-call work no submitting program can skip.
#
#   benchmarks/e2e_load.sh [CONCURRENCY...]        (default: 1 8 64)
#
# Environment: MODES (default "pem keystore"), DAEMON (the vivaz binary measured, default this build's),
# BASELINE (the path of another vivaz binary, say a build of an earlier commit, measured side by side
# with this one), CLAIMS_PER_CLIENT (default 50; at least 200 claims per run), ROUNDS (default 3: the
# floor and each daemon run in turn that many times, the order reversed every other round, and the
# medians printed), MEASURED_CORES (default 1: the cores, as taskset lists them, that the daemon and
# the floor get in turn, alone), OTHER_CORES (default every other core: the insurer's and the load
# client's), JOBS (build parallelism, default 4), INSTRUCTIONS=1 (instead of the
# timed runs: instructions per claim under callgrind, one client, the difference between a run of
# 10 and one of 60 claims, so that start-up does not count; a figure a busy machine does not move),
# SOAK=<seconds> (instead of the comparison: one daemon under the first CONCURRENCY's clients, default
# 64, for that long in the first mode, its RSS (VmRSS) printed every SOAK_SAMPLE seconds, default 30).
#
# The insurer (examples/demo_insurer) serves connections concurrently (backlog 256), requires the
# provider's client certificate, accepts TLS resumption, checks the X.509 token of every request
# (and in certificate-file mode its signature), signs its answers and keeps a bounded record.
# The daemon runs as offices use it: REST over HTTPS with the listener's identity from the key
# store, one request per connection, the destination either in certificate-file mode ("pem": PEM
# files, requests signed) or in key-store mode ("keystore": the provider's identity and the CA
# certificates from the key stores, revocation checking on; the store's key signs nothing, so the
# requests carry the token unsigned). The floor mirrors the mode: a fresh signature per call in pem
# mode, the token alone in keystore mode, TLS with the provider's certificate (resumption allowed)
# and the signed answer verified, on as many threads as there are clients.
#
# Each run starts a fresh daemon, warms it with one claim, then measures: claims/s, p50/p99
# latency, failures, the daemon's CPU per claim, its minor page faults per claim (memory touched
# for the first time: kernel work in the CPU time that an instruction count misses) and its peak
# RSS (VmHWM). The daemon and the floor run on the same measured cores, so their claims per second
# compare what one such core gives; the insurer and the load client run on the others, and the
# cores they used are printed against those they had ("headroom"), to show neither limited the run.
set -euo pipefail
cd "$(dirname "$0")/.."
levels=("$@")
[ "${#levels[@]}" -eq 0 ] && levels=(1 8 64)
read -r -a modes <<<"${MODES:-pem keystore}"
baseline=${BASELINE:-}
per_client=${CLAIMS_PER_CLIENT:-50}

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_BENCHMARKS=ON >/dev/null
cmake --build build-bench -j "${JOBS:-4}" --target vivaz vivaz_demo_insurer vivaz_load_client \
  vivaz_floor_client vivaz_load_pki >/dev/null
bin=build-bench
daemon_bin=${DAEMON:-$bin/driver/vivaz}
rounds=${ROUNDS:-3}

# Every core of the machine that a taskset list names, one a line.
expand_cores() {
  local part
  for part in ${1//,/ }; do
    if [[ $part == *-* ]]; then seq "${part%-*}" "${part#*-}"; else echo "$part"; fi
  done
}
measured_cores=${MEASURED_CORES:-1}
other_cores=${OTHER_CORES:-$(expand_cores "0-$(( $(nproc) - 1 ))" | grep -vxF -f <(expand_cores "$measured_cores") |
                             paste -sd, -)}
other_count=$(expand_cores "$other_cores" | wc -l)
on_measured=(taskset -c "$measured_cores")
on_others=(taskset -c "$other_cores")

root=$(mktemp -d /tmp/vivaz-load.XXXXXX)
pki=$root/pki
mkdir -p "$pki"
store_password=load-run-store
$bin/benchmarks/vivaz_load_pki "$pki" "$store_password"

insurer_pid='' daemon_pid=''
stop_pid() { [ -n "$1" ] && kill -TERM "$1" 2>/dev/null && wait "$1" 2>/dev/null; true; }
finish() {
  stop_pid "$daemon_pid"
  stop_pid "$insurer_pid"
  rm -rf "$root"
}
trap finish EXIT

ticks=$(getconf CLK_TCK)
cpu_ms() { awk -v t="$ticks" '{ printf "%.0f", ($14 + $15) * 1000 / t }' "/proc/$1/stat"; }
# Minor page faults of a process so far (memory it touched for the first time, a kernel cost the
# CPU time includes and an instruction count does not).
minor_faults() { awk '{ print $10 }' "/proc/$1/stat"; }
value() { sed -n "s/.*$1=\([^ ]*\).*/\1/p" <<<"$2"; }
load_average() { cut -d' ' -f1-3 /proc/loadavg; }

claim=$(sed -e 's/\\/\\\\/g' -e 's/"/\\"/g' examples/sample_claim_v2.txt)
printf '{"destination": "demo", "input": "%s"}' "$claim" >"$root/claim.json"

start_insurer() {  # mode
  local extra=()
  [ "$1" = pem ] && extra=(--require-signature)
  "${on_others[@]}" $bin/examples/vivaz_demo_insurer --save-request "$root/first_$1" --client-ca "$pki/cas.pem" \
    --sign "$pki/cas.pem" "${extra[@]}" examples/demo_answer_v4.txt "$pki/insurer.crt" "$pki/insurer.key" \
    >"$root/insurer_$1.log" 2>&1 &
  insurer_pid=$!
  endpoint=''
  for _ in $(seq 1 50); do
    endpoint=$(sed -n 's/^endpoint //p' "$root/insurer_$1.log")
    [ -n "$endpoint" ] && return 0
    sleep 0.1
  done
  echo "the insurer did not start" >&2
  exit 1
}

wrapper=()  # what the daemon and the floor run under (callgrind for INSTRUCTIONS=1)

start_daemon() {  # binary, mode
  local run=$root/run
  rm -rf "$run"
  mkdir -p "$run/demo"
  cp "$pki/CanDentAssocTestCA.crl" "$run/"
  port=$(( 20000 + RANDOM % 20000 ))
  {
    printf 'LogLevel=2\nLogDir=%s\nReadWriteTimeout=30\nConnectTimeout=10\n' "$run"
    printf '[Main]\nForeground=1\nRootDir=%s\nSleepSeconds=1\n' "$run"
    printf 'KeyStoreFile=%s\nKeyStorePassword=%s\nCaKeyStoreFile=%s\n' "$pki/providerkeys" "$store_password" "$pki/cacerts"
    # Every load client comes from 127.0.0.1 but stands for an office of its own: no per-client share.
    printf '[Listener]\nPort=%s\nCertificateCN=CDA Network Security\nMaxConnectionsPerClient=256\n' "$port"
    printf '[Destination demo]\nendPoint=%s\nPayload=cdanet4\nWS-Security=1\nAuthentication=BinarySecurityToken\n' "$endpoint"
    if [ "$2" = pem ]; then
      printf 'CertificateFile=%s\nCACertificateFile=%s\nSignMessageBody=1\n' "$pki/provider.pem" "$pki/cas.pem"
    else
      printf 'CertificateFileProviderPrefixes=999\n'
    fi
  } >"$run/vivaz.conf"
  "${on_measured[@]}" "${wrapper[@]}" "$1" -c "$run/vivaz.conf" >"$run/console.log" 2>&1 &
  daemon_pid=$!
  rest=https://127.0.0.1:$port/dentalClaim
  local first=''
  for _ in $(seq 1 300); do
    first=$(curl -sk --max-time 30 -H 'Content-Type: application/json' -d @"$root/claim.json" "$rest" || true)
    [ -n "$first" ] && break
    sleep 0.2
  done
  case $first in *',0,'*) ;; *) echo "the daemon ($1, $2) does not answer claims with status 0: $first" >&2
    cat "$run"/*.log >&2; exit 1 ;; esac
}

# One measured run of the daemon: "rate p50 p99 failed cpu_ms_per_claim peak_MB client_cores insurer_cores
# faults_per_claim".
measure_daemon() {  # binary, mode, clients, total
  start_daemon "$1" "$2"
  local d0 i0 out d1 i1 seconds peak m0 m1
  d0=$(cpu_ms "$daemon_pid"); i0=$(cpu_ms "$insurer_pid"); m0=$(minor_faults "$daemon_pid")
  out=$("${on_others[@]}" $bin/benchmarks/vivaz_load_client "$rest" "$root/claim.json" "$3" "$4" \
        'Content-Type: application/json' || true)
  d1=$(cpu_ms "$daemon_pid"); i1=$(cpu_ms "$insurer_pid"); m1=$(minor_faults "$daemon_pid")
  peak=$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\).*/\1/p' "/proc/$daemon_pid/status")
  stop_pid "$daemon_pid"; daemon_pid=''
  seconds=$(value seconds "$out")
  awk -v r="$(value per_second "$out")" -v p50="$(value p50_ms "$out")" -v p99="$(value p99_ms "$out")" \
      -v f="$(value failed "$out")" -v ok="$(value ok "$out")" -v dc=$((d1 - d0)) -v ic=$((i1 - i0)) \
      -v lc="$(value cpu_ms "$out")" -v s="$seconds" -v peak="$peak" -v mf=$((m1 - m0)) 'BEGIN {
        printf "%s %s %s %s %.2f %.1f %.2f %.2f %.0f\n", r, p50, p99, f, (ok > 0 ? dc / ok : 0), peak / 1024,
               (s > 0 ? lc / (s * 1000) : 0), (s > 0 ? ic / (s * 1000) : 0), (ok > 0 ? mf / ok : 0) }'
}

# The floor: "rate p50 p99 failed cpu_ms_per_claim insurer_cores".
measure_floor() {  # mode, clients, total
  local sign=() i0 out i1 seconds
  [ "$1" = pem ] && sign=(--sign)
  i0=$(cpu_ms "$insurer_pid")
  out=$("${on_measured[@]}" $bin/benchmarks/vivaz_floor_client "$endpoint" "$root/first_$1.format" "$root/first_$1.value" \
        "$pki/provider.pem" "$pki/cas.pem" "$2" "$3" "${sign[@]}" || true)
  i1=$(cpu_ms "$insurer_pid")
  seconds=$(value seconds "$out")
  awk -v r="$(value per_second "$out")" -v p50="$(value p50_ms "$out")" -v p99="$(value p99_ms "$out")" \
      -v f="$(value failed "$out")" -v ok="$(value ok "$out")" -v c="$(value cpu_ms "$out")" -v ic=$((i1 - i0)) \
      -v s="$seconds" 'BEGIN { printf "%s %s %s %s %.2f %.2f\n", r, p50, p99, f, (ok > 0 ? c / ok : 0),
                               (s > 0 ? ic / (s * 1000) : 0) }'
}

# Instructions of one process under callgrind (its total once it has ended).
callgrind_total() { callgrind_annotate "$1" 2>/dev/null | sed -n 's/^ *\([0-9,]*\) .*PROGRAM TOTALS.*/\1/p' | tr -d ,; }

# Instructions per claim of a daemon: "instructions".
instructions_daemon() {  # binary, mode, claims
  wrapper=(valgrind --tool=callgrind --callgrind-out-file="$root/callgrind.daemon")
  start_daemon "$1" "$2"
  $bin/benchmarks/vivaz_load_client "$rest" "$root/claim.json" 1 "$3" 'Content-Type: application/json' >/dev/null || true
  stop_pid "$daemon_pid"; daemon_pid=''
  wrapper=()
  callgrind_total "$root/callgrind.daemon"
}

instructions_floor() {  # mode, claims
  local sign=()
  [ "$1" = pem ] && sign=(--sign)
  valgrind --tool=callgrind --callgrind-out-file="$root/callgrind.floor" $bin/benchmarks/vivaz_floor_client \
    "$endpoint" "$root/first_$1.format" "$root/first_$1.value" "$pki/provider.pem" "$pki/cas.pem" 1 "$2" \
    "${sign[@]}" >/dev/null 2>&1 || true
  callgrind_total "$root/callgrind.floor"
}

if [ -n "${INSTRUCTIONS:-}" ]; then
  printf '%-8s %-9s %16s\n' mode side instructions/claim
  for mode in "${modes[@]}"; do
    start_insurer "$mode"
    start_daemon "$daemon_bin" "$mode"
    stop_pid "$daemon_pid"; daemon_pid=''
    sides=("floor:" "this:$daemon_bin")
    [ -n "$baseline" ] && sides+=("baseline:$baseline")
    for entry in "${sides[@]}"; do
      if [ "${entry%%:*}" = floor ]; then
        short=$(instructions_floor "$mode" 10); long=$(instructions_floor "$mode" 60)
      else
        short=$(instructions_daemon "${entry#*:}" "$mode" 10); long=$(instructions_daemon "${entry#*:}" "$mode" 60)
      fi
      printf '%-8s %-9s %16s\n' "$mode" "${entry%%:*}" "$(( (long - short) / 50 ))"
    done
    stop_pid "$insurer_pid"; insurer_pid=''
  done
  exit 0
fi

# RSS of one daemon under sustained load: "seconds rss_MB" every sample, then the claims and failures.
soak() {  # mode, clients, seconds
  start_insurer "$1"
  start_daemon "$daemon_bin" "$1"
  local until=$(( SECONDS + $3 )) batch=$(( $2 * 50 )) ok=0 failed=0 out sampler
  printf '%-8s %8s %8s\n' seconds rss_MB hwm_MB
  (
    begin=$SECONDS
    while kill -0 "$daemon_pid" 2>/dev/null; do
      awk -v s=$(( SECONDS - begin )) '/^VmHWM/ { hwm = $2 } /^VmRSS/ { rss = $2 }
        END { printf "%-8s %8.1f %8.1f\n", s, rss / 1024, hwm / 1024 }' "/proc/$daemon_pid/status"
      sleep "${SOAK_SAMPLE:-30}"
    done
  ) &
  sampler=$!
  while [ "$SECONDS" -lt "$until" ]; do
    out=$($bin/benchmarks/vivaz_load_client "$rest" "$root/claim.json" "$2" "$batch" 'Content-Type: application/json' || true)
    ok=$(( ok + $(value ok "$out" | grep . || echo 0) )); failed=$(( failed + $(value failed "$out" | grep . || echo 1) ))
  done
  sleep 1
  awk '/^VmHWM/ { hwm = $2 } /^VmRSS/ { rss = $2 } END { printf "end      %8.1f %8.1f\n", rss / 1024, hwm / 1024 }' \
    "/proc/$daemon_pid/status"
  kill "$sampler" 2>/dev/null; wait "$sampler" 2>/dev/null || true
  echo "# $1, $2 clients, $3 s: $ok claims answered with status 0, $failed failed"
}

if [ -n "${SOAK:-}" ]; then
  echo "machine: $(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)"
  [ "$#" -eq 0 ] && levels=(64)
  soak "${modes[0]}" "${levels[0]}" "$SOAK"
  exit 0
fi

echo "machine: $(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1), load average $(load_average)"
echo "measured (the daemon, then the floor) on cores $measured_cores; insurer and load client on cores $other_cores"

# The median of each column of a file of runs, one run a line.
medians() {
  awk '{ for (i = 1; i <= NF; ++i) v[i, NR] = $i; if (NF > nf) nf = NF }
       END { for (i = 1; i <= nf; ++i) { n = 0; for (r = 1; r <= NR; ++r) c[++n] = v[i, r] + 0
               for (a = 1; a <= n; ++a) for (b = a + 1; b <= n; ++b) if (c[b] < c[a]) { t = c[a]; c[a] = c[b]; c[b] = t }
               printf "%s%s", (n % 2 ? c[(n + 1) / 2] : (c[n / 2] + c[n / 2 + 1]) / 2), (i < nf ? " " : "\n") } }' "$1"
}

# One round's runs, the floor and each daemon, in the given order; each appends its line to its file.
run_side() {  # side, mode, clients, total
  local line
  if [ "$1" = floor ]; then
    line=$(measure_floor "$2" "$3" "$4")
  else
    line=$(measure_daemon "${1#*:}" "$2" "$3" "$4")
  fi
  echo "$line" >>"$root/runs.${1%%:*}"
  echo "#   round $round ${1%%:*}: $line"
}

runs_header='%-8s %-7s %-9s %8s %8s %8s %6s %11s %8s %13s\n'
for mode in "${modes[@]}"; do
  start_insurer "$mode"
  # One claim through the daemon leaves the request (format and value) the floor sends.
  start_daemon "$daemon_bin" "$mode"
  stop_pid "$daemon_pid"; daemon_pid=''
  for n in "${levels[@]}"; do
    total=$(( n * per_client < 200 ? 200 : n * per_client ))
    echo "# $mode, $n clients, $total claims per run, $rounds rounds; load average before: $(load_average)"
    echo "#   (daemon: claims/s p50 p99 failed cpu_ms/claim peak_MB client_cores insurer_cores faults/claim;"
    echo "#    floor: claims/s p50 p99 failed cpu_ms/claim insurer_cores)"
    sides=(floor "this:$daemon_bin")
    [ -n "$baseline" ] && sides+=("baseline:$baseline")
    rm -f "$root"/runs.*
    for round in $(seq 1 "$rounds"); do
      order=("${sides[@]}")
      if (( round % 2 == 0 )); then
        order=(); for (( i = ${#sides[@]} - 1; i >= 0; --i )); do order+=("${sides[i]}"); done
      fi
      for side in "${order[@]}"; do run_side "$side" "$mode" "$n" "$total"; done
    done
    read -r fr fp50 fp99 ff fcpu fins <<<"$(medians "$root/runs.floor")"
    printf "$runs_header" mode clients side claims/s p50_ms p99_ms failed cpu_ms/claim peak_MB faults/claim
    printf "$runs_header" "$mode" "$n" floor "$fr" "$fp50" "$fp99" "$ff" "$fcpu" - -
    for side in "${sides[@]:1}"; do
      name=${side%%:*}
      read -r r p50 p99 f cpu peak lc ic mf <<<"$(medians "$root/runs.$name")"
      printf "$runs_header" "$mode" "$n" "$name" "$r" "$p50" "$p99" "$f" "$cpu" "$peak" "$mf"
      awk -v name="$name" -v r="$r" -v fr="$fr" -v cpu="$cpu" -v fcpu="$fcpu" -v p99="$p99" -v fp99="$fp99" 'BEGIN {
        printf "#   %s/floor: throughput ratio %.2f, CPU per claim %.2f vs %.2f ms (difference %.2f ms, floor/%s %.2f), p99 ratio %.2f\n",
               name, (fr > 0 ? r / fr : 0), cpu, fcpu, cpu - fcpu, name, (cpu > 0 ? fcpu / cpu : 0), (fp99 > 0 ? p99 / fp99 : 0) }'
    done
    # Headroom: the most the load client and the insurer used together in any run (the floor is its
    # own client), against the cores they had.
    cat "$root"/runs.* |
      awk -v cores="$other_count" '{ used = (NF == 6 ? $6 : $7 + $8); if (used > most) most = used }
        END { printf "#   headroom: load client + insurer used at most %.2f of their %d cores (%s)\n", most, cores,
                     (most < 0.8 * cores ? "not limiting" : "CLOSE TO LIMITING: the figures understate the daemon") }'
    echo "# load average after: $(load_average)"
  done
  stop_pid "$insurer_pid"; insurer_pid=''
done
