#!/usr/bin/env bash
# Full rate through the client library: QelService on the simulated device
# (64 microphones; the service's CPU includes the simulator, which runs on
# its reader's calls) and library_full_rate_bench reading TD alone, then TD
# and FD with overlap and logs on, for each block size. The client prints
# its figures, and the client's and the service's CPU as fractions of one
# core counted from the first frame to the stop, beside the channels' floor
# at the same byte rate measured in the same run.
#
#   bench/e2e/run_full_rate.sh BUILD_DIR [SECONDS]      default 30
set -euo pipefail
build=${1:?usage: run_full_rate.sh BUILD_DIR [SECONDS]}
seconds=${2:-30}
service=$build/service/QelService
client=$build/bench/e2e/library_full_rate_bench
root=$(mktemp -d)
service_pid=
# shellcheck disable=SC2317  # runs from the EXIT trap
cleanup() {
  if [ -n "$service_pid" ]; then kill -TERM "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; fi
  rm -rf "$root"
}
trap cleanup EXIT

export QEL_ROOT=$root QEL_FTDI_BACKEND=sim QEL_SIM_CONFIG=$root/sim.conf QEL_PORT_BASE=${QEL_PORT_BASE:-23800}
printf '[device.1]\nmicrophones = 64\n' >"$QEL_SIM_CONFIG"
"$service" -install >"$root/install.log" 2>&1 || { cat "$root/install.log"; exit 1; }
QEL_SCM_SERVICE=QelService "$service" >"$root/service.out" 2>&1 &
service_pid=$!

status=0
# TD alone first: the reference for the FD transforms and the logs.
for run in "2048 td" "2048" "256"; do
  # shellcheck disable=SC2086  # the block size and the optional mode
  QEL_BENCH_SERVICE_PID=$service_pid "$client" "$seconds" 128000 $run || status=1
done
exit "$status"
