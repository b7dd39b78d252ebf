#!/usr/bin/env bash
# The demo: the simulated phone and Velmar in two private network namespaces joined by a veth pair,
# so Velmar's broadcasts and connections never leave this machine. The phone also serves a
# pseudo-terminal, set up as Velmar's first Bluetooth slot in a throw-away settings folder, so its
# screen shows at once; the same phone is found over UDP and listed in the connection panel.
# Usage: scripts/demo.sh BUILD_DIR [phonesim options...]
# VELMAR_DEMO_SERIAL=0 leaves the serial slot out: the phone is then only found over the network.
# VELMAR_DEMO_PORT_LINK=1 gives the slot the pseudo-terminal through a symbolic link to it.
# VELMAR_DEMO_ADDRESS_LIMIT=BYTES runs Velmar with its address space limited (prlimit --as), e.g.
# the check that a screen too large for the memory at hand is refused with a status-bar text while
# the phone stays connected:
#   VELMAR_DEMO_ADDRESS_LIMIT=1073741824 scripts/demo.sh build --width 4096 --height 4096
# scripts/x11-address-limit.sh runs that check repeatedly on Xvfb with a window manager.
set -euo pipefail
build=${1:?build folder}
shift || true
if [ "$(id -u)" -ne 0 ]; then
  echo "The demo creates private network namespaces and needs root: sudo ./run.sh --demo" >&2
  exit 1
fi

tag=$$
pc="velmar-demo-pc-$tag"
phone="velmar-demo-phone-$tag"
vpc="vdp$tag"
vphone="vdq$tag"
work=$(mktemp -d)
phonesim_pid=""
velmar_pid=""

cleanup() {
  [ -n "$velmar_pid" ] && kill "$velmar_pid" 2>/dev/null || true
  [ -n "$phonesim_pid" ] && kill "$phonesim_pid" 2>/dev/null || true
  ip netns del "$pc" 2>/dev/null || true
  ip netns del "$phone" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

ip netns add "$pc"
ip netns add "$phone"
ip link add "$vpc" type veth peer name "$vphone"
ip link set "$vpc" netns "$pc"
ip link set "$vphone" netns "$phone"
ip -n "$pc" addr add 10.213.0.1/24 dev "$vpc"
ip -n "$phone" addr add 10.213.0.2/24 dev "$vphone"
for ns in "$pc" "$phone"; do ip -n "$ns" link set lo up; done
ip -n "$pc" link set "$vpc" up
ip -n "$phone" link set "$vphone" up
# The limited broadcast (255.255.255.255) needs a route out of the namespace's only link.
ip -n "$pc" route add default dev "$vpc"
ip -n "$phone" route add default dev "$vphone"

ip netns exec "$phone" "$build/tools/phonesim/phonesim" --tcp 21306 --udp 21305 --bind 0.0.0.0 --pty \
  --width 360 --height 640 "$@" >"$work/phonesim.out" 2>&1 &
phonesim_pid=$!
pty=""
for _ in $(seq 100); do
  pty=$(awk '$1 == "pty" {print $2}' "$work/phonesim.out")
  [ -n "$pty" ] && break
  kill -0 "$phonesim_pid" 2>/dev/null || { cat "$work/phonesim.out" >&2; exit 1; }
  sleep 0.05
done
[ -n "$pty" ] || { echo "The simulated phone did not start" >&2; exit 1; }

mkdir -p "$work/config/Harnwick"
port=$pty
if [ "${VELMAR_DEMO_PORT_LINK:-0}" = 1 ]; then
  port="$work/phone-port"
  ln -s "$pty" "$port"
fi
if [ "${VELMAR_DEMO_SERIAL:-1}" = 1 ]; then
  cat >"$work/config/Harnwick/Velmar.conf" <<CONF
[Serial]
Port0=$port
PortAutoStart0=1
CONF
fi
echo "Simulated phone on $pty and on 10.213.0.2 (UDP 21305, TCP 21306)"
# In the background, so that a signal to this script ends the demo and cleans up at once.
limit=()
[ -n "${VELMAR_DEMO_ADDRESS_LIMIT:-}" ] && limit=(prlimit "--as=$VELMAR_DEMO_ADDRESS_LIMIT")
ip netns exec "$pc" env XDG_CONFIG_HOME="$work/config" "${limit[@]}" "$build/velmar" &
velmar_pid=$!
wait "$velmar_pid"
