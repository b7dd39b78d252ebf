#!/usr/bin/env bash
# Fresh starts of the demo (scripts/demo.sh: the simulated phone on a pseudo-terminal as the first
# Bluetooth slot) on a real X server, on a busy machine: starts it RUNS times (default 30), each on
# a fresh Xvfb with a window manager, while BUSY loops (default 8) keep the processors busy, and
# checks that the phone's screen is shown at its size within SECONDS (default 60) of the start.
#
# "Shown at its size" is read from a screenshot of the program's window (xdotool, import):
#   - the window is as wide as the phone's screen plus the view's frame;
#   - the view's frame is drawn around exactly the phone's screen: its dark top and left edges
#     right before the screen's first row and column, its light right and bottom edges right after
#     the last ones (the view draws them along its own edges, so the view is exactly that size);
#   - the phone's picture is on it: the first and the last row of the simulated phone's status bar
#     (a shade that changes along the row, no icon drawn there) match it across the whole width,
#     but for the band the phone sweeps across it.
# Shown, it is looked at again two seconds later and must still be so.
# Every second start reaches the pseudo-terminal through a symbolic link (VELMAR_DEMO_PORT_LINK).
# Prints, for each start, when the screen was shown (or what was seen instead), and at the end how
# many of the starts showed it. A start that fails keeps its screenshot, the program's output and
# the phone's log (each message the PC sent) in the log folder.
# Needs root (the demo makes network namespaces), Xvfb, xdotool, ImageMagick's import and convert,
# python3, and a window manager (openbox by default; it is not one of the program's dependencies:
# apt-get install openbox xdotool). Builds nothing.
#
# Usage: scripts/x11-phone-shown.sh BUILD_DIR [RUNS] [SECONDS]
#   VELMAR_CHECK_BUSY: busy loops beside the program (default 8; 0 for none).
#   VELMAR_CHECK_CPUS: a processor list (taskset -c, e.g. 0,1) that the X server, the window
#     manager, the demo and the busy loops are all pinned to (default: none, all processors).
#   VELMAR_CHECK_WM: the window manager command (default "openbox --sm-disable").
#   VELMAR_CHECK_SIZE: the phone's screen, WIDTHxHEIGHT (default 360x640).
#   VELMAR_CHECK_LOGS: a folder that keeps each start's output (default: a temporary folder).
set -uo pipefail
build=${1:?usage: scripts/x11-phone-shown.sh BUILD_DIR [RUNS] [SECONDS]}
runs=${2:-30}
seconds=${3:-60}
busy=${VELMAR_CHECK_BUSY:-8}
read -r -a wm <<<"${VELMAR_CHECK_WM:-openbox --sm-disable}"
size=${VELMAR_CHECK_SIZE:-360x640}
width=${size%x*}
height=${size#*x}
pin=()
[ -n "${VELMAR_CHECK_CPUS:-}" ] && pin=(taskset -c "$VELMAR_CHECK_CPUS")
here=$(cd "$(dirname "$0")" && pwd)
[ "$(id -u)" -eq 0 ] || { echo "x11-phone-shown: the demo needs root" >&2; exit 2; }
for tool in Xvfb xdotool import convert python3 "${wm[0]}"; do
  command -v "$tool" >/dev/null || { echo "x11-phone-shown: $tool is missing" >&2; exit 2; }
done
for f in "$build/velmar" "$build/tools/phonesim/phonesim"; do
  [ -x "$f" ] || { echo "x11-phone-shown: $f is missing (build velmar and phonesim first)" >&2; exit 2; }
done
logs=${VELMAR_CHECK_LOGS:-$(mktemp -d)}
mkdir -p "$logs"

# Reads a screenshot (raw RGB, width w) and says whether the phone's screen is on it at its size.
analyse() {
  python3 - "$1" "$2" "$3" "$width" "$height" <<'PY'
import sys
path, w, h, pw, ph = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
data = open(path, 'rb').read()
if len(data) < w * h * 3:
    print("no screenshot"); sys.exit(1)
def px(x, y):
    i = (y * w + x) * 3
    return data[i], data[i + 1], data[i + 2]
DARK, LIGHT = (144, 144, 144), (240, 240, 240)
def near(a, b, tol=10):
    return all(abs(p - q) <= tol for p, q in zip(a, b))
# The view's top edge: a dark row from x = 2 on, with the dark left edge under it.
top = next((y for y in range(h - 2) if px(2, y) == DARK and px(3, y) == DARK and px(2, y + 1) == DARK), None)
if top is None:
    print("no phone screen (window %dx%d)" % (w, h)); sys.exit(1)
ox, oy = 3, top + 1
if w != pw + 6:
    print("window %dx%d: not as wide as the phone's screen (%d)" % (w, h, pw + 6)); sys.exit(1)
if oy + ph >= h or px(ox + pw, oy) != LIGHT or px(ox + pw, oy + ph - 1) != LIGHT or px(ox, oy + ph) != LIGHT \
        or px(ox + pw - 1, oy + ph) != LIGHT:
    print("window %dx%d: the view is not the phone's screen's size" % (w, h)); sys.exit(1)
bar = ph // 20 if ph >= 40 else (1 if ph > 1 else 0)
def shade(x, y):  # the simulated phone's status bar where nothing is drawn on it
    return (16 + (y & 31), 40 + 80 * x // pw, 96 + 100 * x // pw + ((y >> 5) & 31))
# A tinted band (a sixteenth of the width) sweeps across the bar: only it may differ.
band = pw // 16 if pw >= 32 else 2
for y in sorted({0, bar - 1}):
    wrong = [x for x in range(pw) if not near(px(ox + x, oy + y), shade(x, y))]
    if wrong and wrong[-1] - wrong[0] >= band:
        print("window %dx%d: the phone's picture is not shown (status bar row %d differs at %d of %d pixels)"
              % (w, h, y, len(wrong), pw)); sys.exit(1)
print("shown at %dx%d in a %dx%d window" % (pw, ph, w, h))
PY
}

busy_pids=()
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
stop_busy() {
  for pid in "${busy_pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${busy_pids[@]}"; do wait "$pid" 2>/dev/null; done
  busy_pids=()
}
trap 'stop; stop_busy; exit 130' INT TERM

for _ in $(seq "$busy"); do
  "${pin[@]}" yes >/dev/null &
  busy_pids+=("$!")
done

shown_count=0
for run in $(seq "$runs"); do
  display=":$((150 + run % 50))"
  "${pin[@]}" Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >"$logs/xvfb-$run.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 200); do
    [ -e "/tmp/.X11-unix/X${display#:}" ] && break
    sleep 0.05
  done
  DISPLAY=$display "${pin[@]}" "${wm[@]}" >"$logs/wm-$run.log" 2>&1 &
  wm_pid=$!
  # The window manager is up once it has announced itself on the root window.
  for _ in $(seq 200); do
    DISPLAY=$display xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.05
  done
  link=$((run % 2 == 0 ? 1 : 0))
  started=$(date +%s.%N)
  # A runtime folder of its own: a copy of the program that runs elsewhere on this machine holds
  # the default one's instance lock, which would make this one a second copy that opens no port.
  runtime="$logs/runtime-$run"
  mkdir -p -m 700 "$runtime"
  # A process group of its own, so that nothing here depends on the terminal's signals.
  DISPLAY=$display XDG_RUNTIME_DIR=$runtime VELMAR_DEMO_PORT_LINK=$link "${pin[@]}" setsid "$here/demo.sh" "$build" \
    --width "$width" --height "$height" --log --report 1 >"$logs/demo-$run.log" 2>&1 &
  demo_pid=$!
  phonesim="" verdict="" shown="" kept=""
  shot="$logs/shot-$run"
  elapsed() { echo "$(date +%s.%N) - $started" | bc; }
  # Looks at the window once: verdict says what it shows; true when the phone's screen at its size.
  look() {
    verdict="no window"
    wid=$(DISPLAY=$display xdotool search --onlyvisible --name '^Velmar$' 2>/dev/null | head -n 1)
    [ -n "$wid" ] && geometry=$(DISPLAY=$display xdotool getwindowgeometry --shell "$wid" 2>/dev/null) || return 1
    w=$(sed -n 's/^WIDTH=//p' <<<"$geometry")
    h=$(sed -n 's/^HEIGHT=//p' <<<"$geometry")
    verdict="window ${w}x${h}: no screenshot"
    DISPLAY=$display import -silent -window "$wid" "$shot.png" 2>/dev/null &&
      convert "$shot.png" -depth 8 "rgb:$shot.rgb" 2>/dev/null || return 1
    verdict=$(analyse "$shot.rgb" "$w" "$h")
  }
  while :; do
    sleep 0.5
    kill -0 "$demo_pid" 2>/dev/null || { verdict="the demo ended"; break; }
    [ -z "$phonesim" ] && phonesim=$(pgrep -P "$demo_pid" -x phonesim)
    look && shown=$(elapsed)
    printf '%.1f s: %s\n' "$(elapsed)" "$verdict" >>"$logs/seen-$run.log"
    [ -n "$shown" ] && break
    [ "$(echo "$(elapsed) > $seconds" | bc)" = 1 ] && break
  done
  # Shown it stays: the window is looked at once more two seconds later.
  if [ -n "$shown" ]; then
    sleep 2
    look && kept=1
    printf '%.1f s: %s\n' "$(elapsed)" "$verdict" >>"$logs/seen-$run.log"
    [ -n "$kept" ] || { verdict="shown after $shown s, then: $verdict"; shown=""; }
  fi
  if [ -n "$phonesim" ]; then
    out=$(readlink "/proc/$phonesim/fd/1" 2>/dev/null)
    [ -n "$out" ] && cp "$out" "$logs/phone-$run.log" 2>/dev/null
  fi
  port=$([ "$link" = 1 ] && echo "through a link" || echo "by its path")
  if [ -n "$shown" ]; then
    shown_count=$((shown_count + 1))
    printf 'start %d (port %s): %s after %.1f s\n' "$run" "$port" "$verdict" "$shown"
    rm -f "$shot.png" "$shot.rgb"
  else
    echo "start $run (port $port): NOT SHOWN within $seconds s: $verdict"
    [ -f "$logs/phone-$run.log" ] && grep -v '^frames' "$logs/phone-$run.log" | sed 's/^/    phone: /' | head -n 12
    [ -f "$logs/phone-$run.log" ] && grep '^frames' "$logs/phone-$run.log" | tail -n 1 | sed 's/^/    phone: /'
    rm -f "$shot.rgb"
  fi
  stop
  grep -v '^Simulated phone on\|XDG_RUNTIME_DIR' "$logs/demo-$run.log" | sed 's/^/    /' | head -n 10
done
stop_busy
echo "the phone's screen was shown at its size in $shown_count of $runs starts" \
  "($busy busy loops, window manager ${wm[0]}${VELMAR_CHECK_CPUS:+, processors $VELMAR_CHECK_CPUS})"
echo "logs in $logs"
[ "$shown_count" -eq "$runs" ]
