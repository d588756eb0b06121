#!/usr/bin/env bash
# Memory soak of QelService on the simulated device (not run by CI). Clients
# that open the device and are killed with SIGKILL, and unplugs and plugs of
# the device through the simulator's control channel (QEL_SIM_CONTROL),
# interleaved: one unplug after every KILLS / UNPLUGS kills. Prints the
# service's resident memory at the start, after the warm-up, every 10 steps
# and at the end, with how often the service loaded the device; exits 0 when
# the end is within 10 MB of the figure after the warm-up, else 1.
#
#   bench/soak/run_soak.sh BUILD_DIR [KILLS [UNPLUGS]]        default 100 20
#
# BUILD_DIR holds service/QelService and bench/soak/soak_client (configured
# with -DQEL_BUILD_BENCH=ON; target soak_client). SOAK_WARMUP sets the steps
# of the warm-up (default 10: the first clients map the data channels' rings
# in); SOAK_CLIENT=acquire makes every client start acquisition too;
# QEL_PORT_BASE moves the ports (default 24800).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
usage="usage: run_soak.sh BUILD_DIR [KILLS [UNPLUGS]]"
build=$(cd "${1:?$usage}" && pwd)
kills=${2:-100}
unplugs=${3:-20}
warmup=${SOAK_WARMUP:-10}
client_mode=${SOAK_CLIENT:-open}
limit_kb=$((10 * 1024))
client=$build/bench/soak/soak_client
# Seconds a client may take to open the device (after a plug the service
# finds, powers and loads it first).
open_limit=90

for program in "$build/service/QelService" "$client"; do
  [ -x "$program" ] || {
    echo "missing $program (build QelService and soak_client with -DQEL_BUILD_BENCH=ON)" >&2
    exit 2
  }
done

root=$(mktemp -d "${TMPDIR:-/tmp}/qelsoak-XXXXXX")
export QEL_ROOT=$root
export QEL_FTDI_BACKEND=sim
export QEL_SIM_CONTROL=$root/sim-control.sock
export QEL_PORT_BASE=${QEL_PORT_BASE:-24800}
client_pid=
# shellcheck disable=SC2317  # runs from the EXIT trap
cleanup() {
  if [ -n "$client_pid" ]; then kill -KILL "$client_pid" 2>/dev/null || true; fi
  "$top/scripts/sim-service" stop "$root" >/dev/null 2>&1 || true
  rm -rf "$root"
}
trap cleanup EXIT

service_pid=$("$top/scripts/sim-service" start "$build" "$root")

rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$service_pid/status"; }
mb() { awk -v kb="$1" 'BEGIN { printf "%.1f MB", kb / 1024 }'; }
loads() { find "$root/drives" -type f -name '*.log' -exec cat {} + 2>/dev/null | grep -c 'QEL configuration loaded' || true; }
alive() { kill -0 "$service_pid" 2>/dev/null; }

# One command on the simulator's control channel; its answer must be "ok".
sim_control() {
  local answer
  answer=$(/usr/bin/python3 - "$QEL_SIM_CONTROL" "$1" <<'EOF'
import socket, sys
with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
    s.settimeout(10)
    s.connect(sys.argv[1])
    s.sendall((sys.argv[2] + "\n").encode())
    print(s.makefile().readline().strip())
EOF
)
  case "$answer" in
    ok*) ;;
    *) echo "control '$1' answered '$answer'" >&2; return 1 ;;
  esac
}

# A client opens the device and is killed with SIGKILL once it has.
kill_step() {
  local out=$root/client.out waited=0
  : >"$out"
  "$client" "$client_mode" >"$out" 2>&1 &
  client_pid=$!
  until grep -q '^open$' "$out"; do
    if ! kill -0 "$client_pid" 2>/dev/null || [ "$waited" -ge $((open_limit * 10)) ]; then
      echo "the client did not open the device:" >&2
      cat "$out" >&2
      return 1
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
  kill -KILL "$client_pid"
  wait "$client_pid" 2>/dev/null || true
  client_pid=
}

unplug_step() {
  sim_control "unplug 0"
  sleep 0.5
  sim_control "plug 0"
}

steps=$((kills + unplugs))
every=$((unplugs > 0 ? steps / unplugs : steps + 1))
report() { printf '%-14s %10s   loads %s\n' "$1" "$(mb "$(rss_kb)")" "$(loads)"; }

echo "QelService $service_pid on the simulated device: $kills client kills, $unplugs unplugs ($client_mode clients)"
start_kb=$(rss_kb)
report "start"
baseline_kb=$start_kb
done_kills=0
done_unplugs=0
for step in $(seq 1 "$steps"); do
  if [ $((step % every)) -eq 0 ] && [ "$done_unplugs" -lt "$unplugs" ]; then
    unplug_step
    done_unplugs=$((done_unplugs + 1))
  else
    kill_step
    done_kills=$((done_kills + 1))
  fi
  alive || { echo "QelService ended" >&2; exit 1; }
  if [ "$step" -eq "$warmup" ]; then
    baseline_kb=$(rss_kb)
    report "after warm-up"
  fi
  if [ $((step % 10)) -eq 0 ]; then report "step $step"; fi
done
end_kb=$(rss_kb)
report "end"
growth_kb=$((end_kb - baseline_kb))
echo "kills $done_kills, unplugs $done_unplugs; growth after the warm-up: $(mb "$growth_kb") (limit $(mb "$limit_kb"))"
if [ "$growth_kb" -gt "$limit_kb" ]; then
  echo "FAIL: the service's memory grew"
  exit 1
fi
echo "PASS"
