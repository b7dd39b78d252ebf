# Sourced by the scripts that run the built program against the simulated phone (stream-cpu.sh,
# phone-leaves-memory.sh); runs nothing by itself.
#
# The phone is the simulated phone's pseudo-terminal, set up as the program's first Bluetooth slot
# in a throw-away settings folder: the program has no setting that points it at a TCP phone, it
# finds those by broadcast only. The program runs offscreen in a network namespace of its own with
# nothing but an unconfigured loopback, so its autodetection probes reach nothing; without such a
# namespace (root, or unprivileged user namespaces) the scripts refuse to run.
#
# bench_setup NAME BUILD_DIR sets program, phonesim, isolate and work (a temporary folder removed
# on exit, with the phone and the program); messages start with NAME. With phonesim_wanted=0 the
# simulated phone need not be built.

bench_setup() {
  bench_name=$1
  program="$2/velmar"
  phonesim="$2/tools/phonesim/phonesim"
  local wanted=("$program")
  [ "${phonesim_wanted:-1}" = 0 ] || wanted+=("$phonesim")
  for f in "${wanted[@]}"; do
    [ -x "$f" ] || { echo "$bench_name: $f is missing (build the program and phonesim first)" >&2; exit 1; }
  done
  if [ "$(id -u)" -eq 0 ] && unshare --net true 2>/dev/null; then
    isolate=(unshare --net)
  elif unshare --user --map-root-user --net true 2>/dev/null; then
    isolate=(unshare --user --map-root-user --net)
  else
    echo "$bench_name: needs a private network namespace (root, or user namespaces) so that the" >&2
    echo "program's autodetection broadcasts reach nothing" >&2
    exit 1
  fi
  work=$(mktemp -d)
  phone_pid=""
  program_pid=""
  trap bench_cleanup EXIT INT TERM
}

bench_cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null && wait "$program_pid" 2>/dev/null || true
  [ -n "$phone_pid" ] && kill "$phone_pid" 2>/dev/null && wait "$phone_pid" 2>/dev/null || true
  rm -rf "$work"
}

# bench_start_phone ARGS...: the simulated phone on a pseudo-terminal (phonesim --pty ARGS), its
# output in $work/phone.out; sets phone_pid and pty once the terminal is there.
bench_start_phone() {
  "$phonesim" --pty "$@" >"$work/phone.out" 2>&1 &
  phone_pid=$!
  pty=""
  for _ in $(seq 200); do
    pty=$(awk '$1 == "pty" {print $2}' "$work/phone.out")
    [ -n "$pty" ] && break
    kill -0 "$phone_pid" 2>/dev/null || { cat "$work/phone.out" >&2; exit 1; }
    sleep 0.05
  done
  [ -n "$pty" ] || { echo "$bench_name: the simulated phone did not start" >&2; exit 1; }
}

# bench_start_program: the program, with the phone's terminal as its first serial slot (opened at
# start); sets program_pid.
bench_start_program() {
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
}

# Ends the script when the program has ended.
alive() { kill -0 "$program_pid" 2>/dev/null || { echo "$bench_name: the program ended" >&2; cat "$work/program.out" >&2; exit 1; }; }
# A field of the program's /proc/PID/status, in kB for the memory ones (VmRSS, VmHWM, ...).
status() { awk -v k="$1:" '$1 == k {print $2}' "/proc/$program_pid/status"; }
# utime + stime of PID in clock ticks (fields 14 and 15; the name in parentheses may hold spaces).
ticks() { sed 's/^.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'; }
# kB as MiB.
mib() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }
