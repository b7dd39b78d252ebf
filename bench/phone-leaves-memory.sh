#!/usr/bin/env bash
# What a phone leaves behind in memory: runs BUILD_DIR/velmar offscreen and reports its resident
# memory (VmRSS from /proc/PID/status) before a phone connects, at the peak while the phone is
# shown (VmHWM), and SETTLE seconds (default 5) after the phone has gone. The phone is the
# simulated phone, going back and forth between 4096x4096 and 240x320 (SWITCH frames at each,
# default 2) for SECONDS (default 30), then saying goodbye and quitting. Builds nothing.
#
# As in bench/stream-cpu.sh the phone is the simulated phone's pseudo-terminal, set up as the
# program's first Bluetooth slot in a throw-away settings folder, and the program runs in a
# network namespace of its own with nothing but an unconfigured loopback. The phone keeps silent
# for its first QUIET seconds (default 4), while the program has its port open and waits: the
# memory before the phone is read then.
#
# Usage: bench/phone-leaves-memory.sh BUILD_DIR [SECONDS] [SWITCH]
#   VELMAR_BENCH_SETTLE: seconds after the phone has gone (default 5).
#   VELMAR_BENCH_QUIET: seconds the phone keeps silent at first (default 4).
set -euo pipefail
build=${1:?usage: bench/phone-leaves-memory.sh BUILD_DIR [SECONDS] [SWITCH]}
seconds=${2:-30}
switch=${3:-2}
settle=${VELMAR_BENCH_SETTLE:-5}
quiet=${VELMAR_BENCH_QUIET:-4}
fps=10
program="$build/velmar"
phonesim="$build/tools/phonesim/phonesim"
for f in "$program" "$phonesim"; do
  [ -x "$f" ] || { echo "phone-leaves-memory: $f is missing (build the program and phonesim first)" >&2; exit 1; }
done

if [ "$(id -u)" -eq 0 ] && unshare --net true 2>/dev/null; then
  isolate=(unshare --net)
elif unshare --user --map-root-user --net true 2>/dev/null; then
  isolate=(unshare --user --map-root-user --net)
else
  echo "phone-leaves-memory: needs a private network namespace (root, or user namespaces) so that" >&2
  echo "the program's autodetection broadcasts reach nothing" >&2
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

"$phonesim" --pty --width 4096 --height 4096 --switch-size 240x320 --switch-every "$switch" --fps "$fps" \
  --report 1 --silent-for "$quiet" --leave-after "$((quiet + seconds))" >"$work/phone.out" 2>&1 &
phone_pid=$!
pty=""
for _ in $(seq 200); do
  pty=$(awk '$1 == "pty" {print $2}' "$work/phone.out")
  [ -n "$pty" ] && break
  kill -0 "$phone_pid" 2>/dev/null || { cat "$work/phone.out" >&2; exit 1; }
  sleep 0.05
done
[ -n "$pty" ] || { echo "phone-leaves-memory: the simulated phone did not start" >&2; exit 1; }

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

# The phone's last report: "frames N connections C".
report() { awk '$1 == "frames" {f = $2; c = $4} END {print f + 0, c + 0}' "$work/phone.out"; }
alive() { kill -0 "$program_pid" 2>/dev/null || { echo "phone-leaves-memory: the program ended" >&2; cat "$work/program.out" >&2; exit 1; }; }
status() { awk -v k="$1:" '$1 == k {print $2}' "/proc/$program_pid/status"; }
mib() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }

# The program is up and has its port open well before the phone speaks.
sleep $((quiet - 1))
alive
[ "$(report | cut -d' ' -f2)" = 0 ] || { echo "phone-leaves-memory: the phone answered too early" >&2; exit 1; }
before=$(status VmRSS)

frames=0
for _ in $(seq $(( (seconds + 30) * 10 ))); do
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

echo "phone-leaves-memory: $program, phone switching 4096x4096 <-> 240x320 every $switch frames at $fps fps" \
  "for $seconds s ($frames frames), then gone"
echo "VmRSS before the phone: $before kB ($(mib "$before") MiB)"
echo "peak (VmHWM):           $peak kB ($(mib "$peak") MiB)"
echo "VmRSS $settle s after it left: $after kB ($(mib "$after") MiB); $(mib $((after - before))) MiB above before"
if [ "$frames" -lt $((2 * switch)) ]; then
  echo "phone-leaves-memory: only $frames frames went out, too few to switch sizes" >&2
  exit 1
fi
