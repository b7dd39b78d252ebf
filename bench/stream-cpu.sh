#!/usr/bin/env bash
# What showing a streaming phone costs the program: runs BUILD_DIR/velmar offscreen against the
# simulated phone (360x640, 30 frames a second) and reports, over a measured window of SECONDS
# (default 30), the program's CPU share (user + system time from /proc/PID/stat, as % of one
# core) and its resident memory (VmRSS and VmHWM from /proc/PID/status). Builds nothing.
#
# The phone is the simulated phone's pseudo-terminal, set up as the program's first Bluetooth
# slot in a throw-away settings folder, as scripts/demo.sh does: the program has no setting that
# points it at a TCP phone, it finds those by broadcast only. The program runs in a network
# namespace of its own with nothing but an unconfigured loopback, so its autodetection probes
# reach nothing; without such a namespace (root, or unprivileged user namespaces) the script
# refuses to run. The frames are checked to flow: the phone reports the frames it has sent, and
# it sends them only as fast as the program answers (ping-pong, on by default).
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
program="$build/velmar"
phonesim="$build/tools/phonesim/phonesim"
for f in "$program" "$phonesim"; do
  [ -x "$f" ] || { echo "stream-cpu: $f is missing (build the program and phonesim first)" >&2; exit 1; }
done

if [ "$(id -u)" -eq 0 ] && unshare --net true 2>/dev/null; then
  isolate=(unshare --net)
elif unshare --user --map-root-user --net true 2>/dev/null; then
  isolate=(unshare --user --map-root-user --net)
else
  echo "stream-cpu: needs a private network namespace (root, or user namespaces) so that the" >&2
  echo "program's autodetection broadcasts reach nothing" >&2
  exit 1
fi

work=$(mktemp -d)
phone_pid=""
program_pid=""
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null && wait "$program_pid" 2>/dev/null || true
  [ -n "$phone_pid" ] && kill "$phone_pid" 2>/dev/null && wait "$phone_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

"$phonesim" --pty --width "$width" --height "$height" --fps "$fps" --report 1 >"$work/phone.out" 2>&1 &
phone_pid=$!
pty=""
for _ in $(seq 200); do
  pty=$(awk '$1 == "pty" {print $2}' "$work/phone.out")
  [ -n "$pty" ] && break
  kill -0 "$phone_pid" 2>/dev/null || { cat "$work/phone.out" >&2; exit 1; }
  sleep 0.05
done
[ -n "$pty" ] || { echo "stream-cpu: the simulated phone did not start" >&2; exit 1; }

mkdir -p "$work/config/Harnwick" "$work/runtime"
chmod 700 "$work/runtime"
cat >"$work/config/Harnwick/Velmar.conf" <<CONF
[Serial]
Port0=$pty
PortAutoStart0=1
CONF
# unshare and env exec the program, so the pid is the program's own.
"${isolate[@]}" env QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" \
  "$program" >"$work/program.out" 2>&1 &
program_pid=$!

# The phone's last report: "frames N connections C"; its line number counts seconds.
report() { awk '$1 == "frames" {n = NR; f = $2; c = $4} END {print n + 0, f + 0, c + 0}' "$work/phone.out"; }
# utime + stime in clock ticks (fields 14 and 15; the name in parentheses may hold spaces).
ticks() { sed 's/^.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'; }
now() { date +%s.%N; }
alive() { kill -0 "$program_pid" 2>/dev/null || { echo "stream-cpu: the program ended" >&2; cat "$work/program.out" >&2; exit 1; }; }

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
  rss=$(awk '/^VmRSS/ {print $2}' "/proc/$program_pid/status")
  hwm=$(awk '/^VmHWM/ {print $2}' "/proc/$program_pid/status")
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
