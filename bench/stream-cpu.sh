#!/usr/bin/env bash
# What showing a streaming phone costs the program: runs BUILD_DIR/velmar offscreen against the
# simulated phone (360x640, 30 frames a second) and reports, over a measured window of SECONDS
# (default 30), the program's CPU share (user + system time from /proc/PID/stat, as % of one
# core) and its resident memory (VmRSS and VmHWM from /proc/PID/status). Builds nothing.
#
# The phone is the simulated phone's pseudo-terminal as the program's first Bluetooth slot, and the
# program runs in a network namespace of its own (see bench/phone-program.sh; without such a
# namespace the script refuses to run). The frames are checked to flow: the phone reports the
# frames it has sent, and it sends them only as fast as the program answers (ping-pong, on by
# default).
#
# Usage: bench/stream-cpu.sh BUILD_DIR [SECONDS] [WINDOWS]
#   WINDOWS measured windows back to back in one session (default 1); the median is printed too.
#   VELMAR_BENCH_SETTLE: seconds of streaming before the first window (default 5).
set -euo pipefail
build=${1:?usage: bench/stream-cpu.sh BUILD_DIR [SECONDS] [WINDOWS]}
seconds=${2:-30}
windows=${3:-1}
settle=${VELMAR_BENCH_SETTLE:-5}
width=360 height=640 fps=30
. "$(dirname "$0")/phone-program.sh"
bench_setup stream-cpu "$build"
bench_start_phone --width "$width" --height "$height" --fps "$fps" --report 1
bench_start_program

# The phone's last report: "frames N connections C"; its line number counts seconds.
report() { awk '$1 == "frames" {n = NR; f = $2; c = $4} END {print n + 0, f + 0, c + 0}' "$work/phone.out"; }
now() { date +%s.%N; }

streaming=0
for _ in $(seq 300); do
  alive
  read -r _ frames connections < <(report)
  if [ "$connections" -eq 1 ] && [ "$frames" -ge "$fps" ]; then streaming=1; break; fi
  sleep 0.1
done
[ "$streaming" = 1 ] || { echo "stream-cpu: no frames reached the program within 30 s" >&2; cat "$work/program.out" >&2; exit 1; }
sleep "$settle"

hz=$(getconf CLK_TCK)
echo "stream-cpu: $program, phone ${width}x${height} at $fps fps on a pseudo-terminal, $windows window(s) of $seconds s"
shares=()
for w in $(seq "$windows"); do
  alive
  read -r line0 frames0 _ < <(report)
  t0=$(now); c0=$(ticks "$program_pid"); p0=$(ticks "$phone_pid")
  sleep "$seconds"
  alive
  t1=$(now); c1=$(ticks "$program_pid"); p1=$(ticks "$phone_pid")
  read -r line1 frames1 connections < <(report)
  rss=$(status VmRSS)
  hwm=$(status VmHWM)
  share=$(awk -v c="$((c1 - c0))" -v hz="$hz" -v t0="$t0" -v t1="$t1" 'BEGIN {printf "%.2f", c / hz / (t1 - t0) * 100}')
  phone_share=$(awk -v c="$((p1 - p0))" -v hz="$hz" -v t0="$t0" -v t1="$t1" 'BEGIN {printf "%.2f", c / hz / (t1 - t0) * 100}')
  rate=$(awk -v f="$((frames1 - frames0))" -v s="$((line1 - line0))" 'BEGIN {printf "%.1f", (s > 0 ? f / s : 0)}')
  echo "window $w: program CPU $share % of one core, VmRSS $rss kB, VmHWM $hwm kB;" \
    "frames $((frames1 - frames0)) in $((line1 - line0)) s ($rate fps); phone CPU $phone_share %"
  if [ "$connections" -ne 1 ] || awk -v r="$rate" -v fps="$fps" 'BEGIN {exit !(r < 0.9 * fps)}'; then
    echo "stream-cpu: the stream did not flow at $fps fps in window $w (connections $connections)" >&2
    exit 1
  fi
  shares+=("$share")
done
if [ "$windows" -gt 1 ]; then
  median=$(printf '%s\n' "${shares[@]}" | sort -g | awk '{v[NR] = $1} END {print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}')
  echo "median program CPU: $median % of one core"
fi
