#!/usr/bin/env bash
# A look at a skin with a live phone in it: the simulated phone and velmar-skinview on a private
# X display (xvfb-run), photographed with ImageMagick's import.
# Usage: scripts/skin-screenshot.sh BUILD_DIR SKIN_FILE OUT.png
# e.g.   scripts/skin-screenshot.sh build "build/Velmar Phone.qsk" /tmp/phone.png
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
skin=$(realpath "${2:?skin file}")
out=$(realpath -m "${3:?screenshot file}")
if [ -z "${DISPLAY:-}" ] || [ -z "${VELMAR_SHOT_INNER:-}" ]; then
  exec env VELMAR_SHOT_INNER=1 xvfb-run -a -s "-screen 0 800x700x24" "$0" "$build" "$skin" "$out"
fi
log=$(mktemp)
"$build/tools/phonesim/phonesim" --tcp 0 >"$log" 2>&1 &
sim=$!
trap 'kill "$sim" ${view:-} 2>/dev/null || true; rm -f "$log"' EXIT
for _ in $(seq 100); do grep -q '^tcp ' "$log" && break; sleep 0.1; done
port=$(awk '/^tcp /{print $2}' "$log")
"$build/tools/skinview/velmar-skinview" "$skin" "$port" &
view=$!
sleep 4  # a few frames of the phone's stream
import -window root "$out"
echo "$out"
