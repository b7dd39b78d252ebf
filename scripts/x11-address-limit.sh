#!/usr/bin/env bash
# The demo of a phone screen too large for the address space, on a real X server: starts the demo
# (scripts/demo.sh with VELMAR_DEMO_ADDRESS_LIMIT) RUNS times (default 10), each on a fresh Xvfb
# with a window manager, and checks that the program is still alive SECONDS (default 60) after its
# start. Prints, for each start, whether the program lived, the phone's last report (frames sent,
# connections) and the program's own output; at the end, segfaults the kernel logged meanwhile.
# Needs root (the demo makes network namespaces), Xvfb and a window manager (openbox by default;
# it is not one of the program's dependencies: apt-get install openbox). Builds nothing.
#
# Usage: scripts/x11-address-limit.sh BUILD_DIR [RUNS] [SECONDS]
#   VELMAR_CHECK_LIMIT: the address-space limit in bytes (default 1073741824).
#   VELMAR_CHECK_WM: the window manager command (default "openbox --sm-disable").
#   VELMAR_CHECK_PHONE: the simulated phone's options (default "--width 4096 --height 4096 --report 1").
#   VELMAR_CHECK_LOGS: a folder that keeps each start's output (default: a temporary folder).
set -uo pipefail
build=${1:?usage: scripts/x11-address-limit.sh BUILD_DIR [RUNS] [SECONDS]}
runs=${2:-10}
seconds=${3:-60}
limit=${VELMAR_CHECK_LIMIT:-1073741824}
read -r -a wm <<<"${VELMAR_CHECK_WM:-openbox --sm-disable}"
read -r -a phone <<<"${VELMAR_CHECK_PHONE:---width 4096 --height 4096 --report 1}"
here=$(cd "$(dirname "$0")" && pwd)
[ "$(id -u)" -eq 0 ] || { echo "x11-address-limit: the demo needs root" >&2; exit 2; }
for tool in Xvfb "${wm[0]}"; do
  command -v "$tool" >/dev/null || { echo "x11-address-limit: $tool is missing" >&2; exit 2; }
done
for f in "$build/velmar" "$build/tools/phonesim/phonesim"; do
  [ -x "$f" ] || { echo "x11-address-limit: $f is missing (build velmar and phonesim first)" >&2; exit 2; }
done
logs=${VELMAR_CHECK_LOGS:-$(mktemp -d)}
mkdir -p "$logs"

xvfb_pid="" wm_pid="" demo_pid=""
stop() {
  # The demo's own trap ends the program and the phone and removes its namespaces.
  if [ -n "$demo_pid" ]; then
    kill -TERM "$demo_pid" 2>/dev/null
    wait "$demo_pid" 2>/dev/null
  fi
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null && wait "$wm_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  demo_pid="" wm_pid="" xvfb_pid=""
}
trap 'stop; exit 130' INT TERM

segfaults() { dmesg 2>/dev/null | grep -c 'segfault' || true; }
faults_before=$(segfaults)
dmesg_before=$(dmesg 2>/dev/null | wc -l)
alive_count=0
for run in $(seq "$runs"); do
  display=":$((90 + run))"
  Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >"$logs/xvfb-$run.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -e "/tmp/.X11-unix/X${display#:}" ] && break
    sleep 0.05
  done
  DISPLAY=$display "${wm[@]}" >"$logs/wm-$run.log" 2>&1 &
  wm_pid=$!
  sleep 1
  # A process group of its own, so that nothing here depends on the terminal's signals.
  DISPLAY=$display VELMAR_DEMO_ADDRESS_LIMIT=$limit setsid "$here/demo.sh" "$build" "${phone[@]}" \
    >"$logs/demo-$run.log" 2>&1 &
  demo_pid=$!
  program="" phonesim=""
  for _ in $(seq "$((seconds * 10))"); do
    sleep 0.1
    kill -0 "$demo_pid" 2>/dev/null || break
    [ -z "$program" ] && program=$(pgrep -P "$demo_pid" -x velmar)
    [ -z "$phonesim" ] && phonesim=$(pgrep -P "$demo_pid" -x phonesim)
  done
  report="" peak="" size=""
  if [ -n "$phonesim" ]; then
    out=$(readlink "/proc/$phonesim/fd/1" 2>/dev/null)
    [ -n "$out" ] && cp "$out" "$logs/phone-$run.log" 2>/dev/null
    report=$(awk '$1 == "frames" {r = $0} END {print r}' "$logs/phone-$run.log" 2>/dev/null)
  fi
  if [ -n "$program" ] && kill -0 "$program" 2>/dev/null; then
    alive_count=$((alive_count + 1))
    size=$(awk '$1 == "VmSize:" {print $2}' "/proc/$program/status")
    peak=$(awk '$1 == "VmPeak:" {print $2}' "/proc/$program/status")
    threads=$(awk '$1 == "Threads:" {print $2}' "/proc/$program/status")
    echo "start $run: alive after $seconds s; address space $((size / 1024)) MiB (peak $((peak / 1024)) MiB)," \
      "$threads threads; phone: ${report:-no report}"
  else
    echo "start $run: ENDED within $seconds s; phone: ${report:-no report}"
  fi
  stop
  grep -v '^Simulated phone on' "$logs/demo-$run.log" | sed 's/^/    /' | head -n 20
done
faults_after=$(segfaults)
echo "alive after $seconds s in $alive_count of $runs starts (limit $limit bytes, window manager ${wm[0]})"
echo "segfaults in the kernel log meanwhile: $((faults_after - faults_before))"
dmesg 2>/dev/null | tail -n "+$((dmesg_before + 1))" | grep 'segfault' | sed 's/^/    /'
echo "logs in $logs"
[ "$alive_count" -eq "$runs" ]
