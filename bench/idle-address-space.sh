#!/usr/bin/env bash
# The address space the idle program reserves: runs BUILD_DIR/velmar offscreen with a throw-away
# settings folder and no phone, and reads VmSize from /proc/PID/status SETTLE seconds (default 5)
# after it started. Every thread's stack and every allocator arena counts against a user's limit
# on the address space (ulimit -v, prlimit --as), which a large phone screen needs room under.
# Also lists the threads and the reserves that are arenas (64 MiB each) or thread stacks.
# Builds nothing.
#
# Usage: bench/idle-address-space.sh BUILD_DIR [BOUND_MIB]
#   BOUND_MIB: the most the idle program may reserve (default 224); the script fails above it.
#   VELMAR_BENCH_SETTLE: seconds after the start (default 5).
set -euo pipefail
usage="usage: bench/idle-address-space.sh BUILD_DIR [BOUND_MIB]"
build=${1:?$usage}
bound=${2:-224}
settle=${VELMAR_BENCH_SETTLE:-5}
. "$(dirname "$0")/phone-program.sh"
# No phone: the simulated one need not be built.
phonesim_wanted=0 bench_setup idle-address-space "$build"

mkdir -p "$work/config" "$work/runtime"
chmod 700 "$work/runtime"
"${isolate[@]}" env QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" \
  "$program" >"$work/program.out" 2>&1 &
program_pid=$!
sleep "$settle"
alive

size=$(status VmSize)
threads=$(status Threads)
# Reserves without access of close to 64 MiB are the allocator's arenas; writable anonymous
# mappings of 8 MiB and more besides them are mostly thread stacks of the system's default size.
arenas=0
big_anon=0
while read -r range perms _ _ inode path; do
  [ -z "${path:-}" ] && [ "$inode" = 0 ] || continue
  kb=$(( (16#${range#*-} - 16#${range%-*}) / 1024 ))
  [ "$perms" = "---p" ] && [ "$kb" -ge $((60 * 1024)) ] && arenas=$((arenas + 1))
  [ "$perms" = "rw-p" ] && [ "$kb" -ge $((8 * 1024)) ] && big_anon=$((big_anon + 1))
done <"/proc/$program_pid/maps"
echo "idle-address-space: $program, $(nproc) usable processors, $settle s after the start"
echo "VmSize: $size kB ($(mib "$size") MiB), bound $bound MiB"
echo "threads: $threads; allocator arenas of 64 MiB: $arenas; anonymous writable mappings of 8 MiB or more: $big_anon"
echo "threads by name:"
for task in /proc/"$program_pid"/task/*; do cat "$task/comm"; done | sort | uniq -c | sed 's/^/  /'
if [ "$size" -gt $((bound * 1024)) ]; then
  echo "idle-address-space: the idle program reserves $(mib "$size") MiB, more than $bound MiB" >&2
  exit 1
fi
