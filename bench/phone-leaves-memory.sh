#!/usr/bin/env bash
# What a phone leaves behind in memory: runs BUILD_DIR/velmar offscreen and reports its resident
# memory (VmRSS from /proc/PID/status) before a phone connects, at the peak while the phone is
# shown (VmHWM), and SETTLE seconds (default 5) after the phone has gone. Builds nothing.
#
# The phone is the simulated phone on a pseudo-terminal as the program's first Bluetooth slot, and
# the program runs in a network namespace of its own (see bench/phone-program.sh). The phone keeps
# silent for its first QUIET seconds (default 4), while the program has its port open and waits:
# the memory before the phone is read then. What the phone does:
#   - by default it goes back and forth between 4096x4096 and 240x320 (SWITCH frames at each,
#     default 2) for SECONDS (default 30), then says goodbye and quits;
#   - with --mid-frame it shows a 4096x4096 screen of one-pixel runs, sent uncompressed (tens of
#     MB a frame), FRAMES frames (default 4), and SECONDS (default 40) after it first spoke it
#     sends the first half of one more frame and quits without a goodbye: the program's port hangs
#     up in the middle of a large frame.
#
# Usage: bench/phone-leaves-memory.sh BUILD_DIR [SECONDS] [SWITCH]
#        bench/phone-leaves-memory.sh --mid-frame BUILD_DIR [FRAMES] [SECONDS]
#   VELMAR_BENCH_SETTLE: seconds after the phone has gone (default 5).
#   VELMAR_BENCH_QUIET: seconds the phone keeps silent at first (default 4).
set -euo pipefail
mid_frame=0
if [ "${1:-}" = "--mid-frame" ]; then
  mid_frame=1
  shift
fi
usage="usage: bench/phone-leaves-memory.sh BUILD_DIR [SECONDS] [SWITCH], or --mid-frame BUILD_DIR [FRAMES] [SECONDS]"
build=${1:?$usage}
if [ "$mid_frame" = 1 ]; then
  frames_wanted=${2:-4}
  seconds=${3:-40}
else
  seconds=${2:-30}
  switch=${3:-2}
fi
settle=${VELMAR_BENCH_SETTLE:-5}
quiet=${VELMAR_BENCH_QUIET:-4}
fps=10
. "$(dirname "$0")/phone-program.sh"
bench_setup phone-leaves-memory "$build"

if [ "$mid_frame" = 1 ]; then
  # Every other pixel changes at every frame: each run is one pixel, with a 4-byte header and
  # 3-byte pixels, and nothing is compressed.
  bench_start_phone --width 4096 --height 4096 --picture runs --no-compress --header 4 --format 16 \
    --fps "$fps" --frames "$frames_wanted" --report 1 --silent-for "$quiet" \
    --leave-after "$((quiet + seconds))" --leave-mid-frame
else
  bench_start_phone --width 4096 --height 4096 --switch-size 240x320 --switch-every "$switch" --fps "$fps" \
    --report 1 --silent-for "$quiet" --leave-after "$((quiet + seconds))"
fi
bench_start_program

# The phone's last report: "frames N connections C".
report() { awk '$1 == "frames" {f = $2; c = $4} END {print f + 0, c + 0}' "$work/phone.out"; }

# The program is up and has its port open well before the phone speaks.
sleep $((quiet - 1))
alive
[ "$(report | cut -d' ' -f2)" = 0 ] || { echo "phone-leaves-memory: the phone answered too early" >&2; exit 1; }
before=$(status VmRSS)

frames=0
# A phone leaving mid-frame waits up to a minute for its half frame to be out.
for _ in $(seq $(( (seconds + (mid_frame ? 90 : 30)) * 10 ))); do
  alive
  grep -q '^left' "$work/phone.out" && break
  read -r frames _ < <(report)
  sleep 0.1
done
grep -q '^left' "$work/phone.out" || { echo "phone-leaves-memory: the phone did not leave" >&2; exit 1; }
wait "$phone_pid" 2>/dev/null || true
phone_pid=""
peak=$(status VmHWM)
sleep "$settle"
alive
after=$(status VmRSS)

if [ "$mid_frame" = 1 ]; then
  echo "phone-leaves-memory: $program, phone 4096x4096 sending $frames uncompressed frames of one-pixel runs," \
    "then half a frame, then gone without a goodbye"
else
  echo "phone-leaves-memory: $program, phone switching 4096x4096 <-> 240x320 every $switch frames at $fps fps" \
    "for $seconds s ($frames frames), then gone"
fi
echo "VmRSS before the phone: $before kB ($(mib "$before") MiB)"
echo "peak (VmHWM):           $peak kB ($(mib "$peak") MiB)"
echo "VmRSS $settle s after it left: $after kB ($(mib "$after") MiB); $(mib $((after - before))) MiB above before"
if [ "$mid_frame" = 1 ]; then
  if [ "$frames" -lt "$frames_wanted" ]; then
    echo "phone-leaves-memory: only $frames of $frames_wanted frames went out before the phone left" >&2
    exit 1
  fi
elif [ "$frames" -lt $((2 * switch)) ]; then
  echo "phone-leaves-memory: only $frames frames went out, too few to switch sizes" >&2
  exit 1
fi
